// The web site of the measurements: one loopback server for the program and for the peer.
// Prints "PORT n" and serves until it is terminated.
#include "tests/support/HostileKeys.h"
#include "tests/support/TestServer.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The shared head's hit() POSTs to a path, so the server's hit counter sees each click.
const std::string kHead = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>ready</title>"
                          "<script>function hit(p) { fetch(p, { method: 'POST' }); }"
                          "</script></head><body>";
// The handler also counts its runs in the title, so both sides can time a refresh to the moment
// the page's own handler ran.
const std::string kButton = "<button id=\"Update2\" onclick=\"hit('/clicked'); document.title = "
                            "'c' + (window.clicks = (window.clicks || 0) + 1)\">刷新简历</button>";

// Uses the same 9,999 generated elements as the latency benchmark's page, followed by the given
// button, for 10,000 elements.
std::string bigPage(const std::string& button = kButton)
{
    std::string html = kHead;
    for (int i = 0; i < 9999; ++i)
        html += (i % 3 == 0) ? "<div class=\"row\">item " + std::to_string(i) + "</div>"
            : (i % 3 == 1)   ? "<span name=\"n" + std::to_string(i) + "\">x</span>"
                             : "<input id=\"f" + std::to_string(i) + "\" value=\"v\">";
    return html + button + "</body></html>";
}

} // namespace

int main()
{
    // Ignores SIGPIPE so that a client closing its connection mid-reply does not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    testing::TestServer server;
    server.page("/big", bigPage());
    // /big-quiet is the same page, but its button only counts in the title and sends no request.
    server.page("/big-quiet",
        bigPage("<button id=\"Update2\" onclick=\"document.title = 'c' + (window.clicks = "
                "(window.clicks || 0) + 1)\">x</button>"));
    server.page("/static", kHead + "<p>我的简历</p>" + kButton + "</body></html>");
    // /alert records the click and then opens an alert dialog.
    server.page("/alert",
        kHead
            + "<button id=\"Update2\" onclick=\"hit('/clicked'); "
              "alert('已刷新')\">x</button></body></html>");
    // /navclick records the click with sendBeacon, which still goes out while the page navigates
    // to /static.
    server.page("/navclick",
        kHead
            + "<button id=\"Update2\" onclick=\"navigator.sendBeacon('/clicked'); location.href = "
              "'/static'\">x</button>"
              "</body></html>");
    // Serves one page per hostile key, at /hostile/0, /hostile/1 and so on. The button whose id is
    // the key, escaped as an attribute, reports to /clicked, while a decoy with id "a" and name
    // "x" reports to /wrong.
    const QList<testing::HostileKey> keys = testing::hostileKeys();
    for (int i = 0; i < keys.size(); ++i)
        server.page("/hostile/" + std::to_string(i),
            kHead + "<button id=\"" + testing::htmlAttribute(keys[i].key)
                + "\" onclick=\"hit('/clicked')\">x</button>"
                + "<button id=\"a\" name=\"x\" "
                  "onclick=\"hit('/wrong')\">decoy</button></body></html>");
    server.page("/clicked", "ok");
    server.page("/wrong", "ok");
    server.page("/evil", "ok");
    // /count?path=p answers with how many hits p got; without the parameter it counts /clicked.
    server.http().Get("/count", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.has_param("path") ? req.get_param_value("path") : "/clicked";
        res.set_content(std::to_string(server.hits(path)), "text/plain");
    });
    server.http().Get("/login", [](const httplib::Request&, httplib::Response& res) {
        // Sets a 30-day (2,592,000 s) HttpOnly session cookie for the whole site.
        res.set_header("Set-Cookie", "session=logged-in; Max-Age=2592000; Path=/; HttpOnly");
        res.set_content("<!DOCTYPE html><title>login</title>欢迎", "text/html; charset=utf-8");
    });
    server.http().Get("/whoami", [](const httplib::Request& req, httplib::Response& res) {
        // The title shows whether the request carried the session cookie set by /login.
        const bool in
            = req.get_header_value("Cookie").find("session=logged-in") != std::string::npos;
        res.set_content(
            std::string("<!DOCTYPE html><title>") + (in ? "logged-in" : "anonymous") + "</title>",
            "text/html");
    });
    // Prints only the port, which is the part of hostPort after the colon.
    std::printf("PORT %s\n", server.hostPort().section(QLatin1Char(':'), 1).toLatin1().constData());
    std::fflush(stdout);
    // pause() returns whenever a signal is handled, so the loop keeps serving until a signal ends
    // the process.
    for (;;)
        ::pause();
}
