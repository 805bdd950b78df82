/*
 * Runs real sites against the local test server with no widgets at all: a Sites object built on a
 * clock, and Outcomes following it with its alerts, record and picture taker. Each test loads a
 * page into a site, refreshes it by hand or on its schedule, and then reads back what the server's
 * handlers were sent. Loads, refreshes and alerts all arrive through the event loop, so every wait
 * uses a QTRY macro. The handlers may run off the test's thread, so what they collect is kept
 * under a mutex or in an atomic. A movable clock lets one test make failures look old without
 * waiting.
 */
#include "app/Outcomes.h"
#include "browser/HelpScheme.h"
#include "browser/WebPage.h"
#include "desktop/HistoryStore.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "tests/support/PinnedClock.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <atomic>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Timeout in milliseconds for every page load, refresh and history wait that goes through the
// engine.
constexpr int kLoad = 20000;

// The system's clock, written plainly; its steady part can be moved on, so that a failure lasts
// as long as the notices ask for without the test waiting for it.
refresh::Clock movableClock(std::shared_ptr<std::atomic<qint64>> aheadMs)
{
    // Dates and times come from local wall time, while steady readings come from steady_clock plus
    // the shared offset; the offset is read on every call, so raising it after the clock is handed
    // over shifts every later reading, e.g. an offset of 120000 puts a reading 120 s past the real
    // one.
    refresh::Clock clock;
    clock.now = [] {
        const QDateTime now = QDateTime::currentDateTime();
        return refresh::LocalDateTime { now.date().year(), now.date().month(), now.date().day(),
            now.time().hour(), now.time().minute(), now.time().second(), now.time().msec() };
    };
    // Shared formatter; its QTime is built without milliseconds, so they never appear in the text.
    const auto text = [](const refresh::LocalDateTime& when, const char* format) {
        return QDateTime(
            QDate(when.year, when.month, when.day), QTime(when.hour, when.minute, when.second))
            .toString(QLatin1String(format))
            .toStdU16String();
    };
    clock.formatDate
        = [text](const refresh::LocalDateTime& when) { return text(when, "yyyy-MM-dd"); };
    clock.formatTime
        = [text](const refresh::LocalDateTime& when) { return text(when, "HH:mm:ss"); };
    clock.steady = [aheadMs] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            + std::chrono::milliseconds(aheadMs->load());
    };
    return clock;
}

} // namespace

// The sites, their schedules, the record and the alerts run with no window: this program is a
// QGuiApplication, in which no widget can even be made.
class tst_NoWindow : public QObject {
    Q_OBJECT

    testing::TestServer server;

private slots:
    void aSiteRefreshesAndItsOutcomesFollowWithNoWindow()
    {
        // qobject_cast gives null unless the running instance is a QApplication, so this proves
        // the test runs under a plain QGuiApplication.
        QVERIFY(!qobject_cast<QApplication*>(QCoreApplication::instance()));
        server.page("/resume",
            "<title>resume</title><button id=\"Update2\" "
            "onclick=\"fetch('/clicked', {method: 'POST'})\">刷新</button>");
        server.page("/clicked", "ok");
        server.page("/gone", "<title>gone</title><p>nothing to click</p>");
        std::atomic<int> alerts { 0 };
        std::string alertBody;
        std::mutex alertMutex;
        // The handler may run off the test's thread, hence the mutex around the body and the
        // atomic count.
        server.http().Post("/alert", [&](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(alertMutex);
                alertBody = req.body;
            }
            ++alerts;
            res.set_content("{}", "application/json");
        });

        // The offset starts at zero, so the clock begins equal to the system's.
        auto ahead = std::make_shared<std::atomic<qint64>>(0);
        site::Sites sites(movableClock(ahead));
        app::Outcomes outcomes(&sites, sites.clock());
        outcomes.start();
        outcomes.keepRecord(true);
        QVERIFY(outcomes.record());
        desktop::Alerts::Settings alerting;
        alerting.channels
            = { desktop::Channel::to(desktop::Channel::Kind::Json, server.url("/alert")) };
        outcomes.keepAlerts(alerting);

        site::SiteSettings settings;
        settings.seconds = 1;
        site::SiteSession* site = sites.add(settings);
        QVERIFY(site);
        site->page()->load(server.url("/resume"));
        QTRY_COMPARE_WITH_TIMEOUT(site->page()->title(), QStringLiteral("resume"), kLoad);

        // By hand, then by its schedule, every second.
        site->refresh(false);
        QTRY_COMPARE_WITH_TIMEOUT(int(site->history().size()), 1, kLoad);
        QVERIFY(site->history().at(0).success);
        site->setAutomatic(true);
        QTRY_VERIFY_WITH_TIMEOUT(site->history().size() >= 2, kLoad);
        QVERIFY(site->history().at(0).automatic);
        QVERIFY(site->history().at(0).success);
        // Each successful refresh posts to /clicked, so two or more hits show the button was
        // really pressed by both the manual and the scheduled refresh.
        QVERIFY(server.hits("/clicked") >= 2);

        // The button goes: the failures are recorded, and once they have lasted, the phone hears.
        site->page()->load(server.url("/gone"));
        QTRY_COMPARE_WITH_TIMEOUT(site->page()->title(), QStringLiteral("gone"), kLoad);
        // Counts the failures at the front of the history and stops at the first success; the
        // newest entry is at index 0, so a history of fail, fail, success gives 2.
        const auto failures = [&] {
            int count = 0;
            for (std::size_t i = 0; i < site->history().size() && !site->history().at(i).success;
                 ++i)
                ++count;
            return count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(failures() >= 1, kLoad);
        // Moves every later steady reading two minutes on, so the failures already recorded look
        // as if they had lasted long enough for an alert.
        ahead->fetch_add(120000);
        QTRY_VERIFY_WITH_TIMEOUT(failures() >= 3, kLoad);
        // With the schedule stopped, exactly one alert must have reached the server for all those
        // failures.
        site->setAutomatic(false);
        QTRY_COMPARE_WITH_TIMEOUT(alerts.load(), 1, kLoad);
        {
            std::lock_guard lock(alertMutex);
            QVERIFY2(QString::fromStdString(alertBody).contains(QStringLiteral("刷新失败")),
                alertBody.c_str());
        }

        // What the history shows, the record keeps.
        QTRY_VERIFY_WITH_TIMEOUT(!site->refreshPending(), kLoad);
        // Flushed before the totals are read; those totals must then equal the history's own
        // counts.
        outcomes.record()->flush();
        const desktop::HistoryStore::Totals totals = outcomes.record()->totals({});
        QCOMPARE(totals.successes, qint64(site->history().successes()));
        QCOMPARE(totals.failures, qint64(site->history().failures()));
        QVERIFY(totals.successes >= 2);
        QVERIFY(totals.failures >= 3);
    }

    // A failure's alert goes with a picture of the page where the channel takes one (a JPEG of
    // at most 1 MiB, however large the page); one that never comes holds the alert up only a
    // while.
    void aFailureGoesWithItsPicture_data()
    {
        // One row delivers a picture; the other never delivers one.
        QTest::addColumn<bool>("taken");
        QTest::newRow("a picture") << true;
        QTest::newRow("none comes") << false;
    }
    void aFailureGoesWithItsPicture()
    {
        QFETCH(bool, taken);
        server.page("/nothing", "<title>nothing</title><p>no button</p>");
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> got; // path, body
        // The pattern matches a bot path, /bot<token>/sendPhoto or /sendMessage, on this server,
        // which the channel's server field points to.
        server.http().Post(R"(/bot[^/]+/(sendPhoto|sendMessage))",
            [&](const httplib::Request& req, httplib::Response& res) {
                {
                    std::lock_guard lock(mutex);
                    // A photo comes as a part of a multipart form, with its caption.
                    got.emplace_back(req.path,
                        req.has_file("photo") ? req.get_file_value("photo").content
                                + req.get_file_value("caption").content
                                              : req.body);
                }
                res.set_content("{\"ok\":true}", "application/json");
            });
        site::Sites sites(testing::pinnedClock());
        app::Outcomes outcomes(&sites, sites.clock());
        outcomes.start();
        int asked = 0;
        // The taker gets a delivery callback; an empty one is ignored and not counted. In the
        // first row the 3000 by 4000 picture is delivered 200 ms later, so the alert must wait for
        // it; in the other nothing is ever delivered.
        outcomes.setPictureTaker([&](site::SiteSession*, auto take, auto) {
            if (!take)
                return;
            ++asked;
            if (taken) // a large page: scaled down to fit
                QTimer::singleShot(200, &outcomes, [take] {
                    QImage page(3000, 4000, QImage::Format_RGB32);
                    // Each pixel's colour comes from its position, so the picture is not one flat
                    // colour.
                    for (int y = 0; y < page.height(); ++y)
                        for (int x = 0; x < page.width(); ++x)
                            page.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
                    take(page);
                });
        });
        desktop::Channel telegram;
        telegram.id = QStringLiteral("1");
        telegram.kind = desktop::Channel::Kind::Telegram;
        telegram.fields = { { QStringLiteral("key"), QStringLiteral("123:abc") },
            { QStringLiteral("chat"), QStringLiteral("42") },
            { QStringLiteral("server"), server.url("/").toString() } };
        desktop::Alerts::Settings alerting;
        alerting.channels = { telegram };
        // A single failure is enough for an alert, so the one refresh below triggers it.
        alerting.timing.failuresBefore = 1;
        outcomes.keepAlerts(alerting);

        site::SiteSession* site = sites.add({});
        site->page()->load(server.url("/nothing"));
        QTRY_COMPARE_WITH_TIMEOUT(site->page()->title(), QStringLiteral("nothing"), kLoad);
        site->refresh(false);
        QTRY_COMPARE_WITH_TIMEOUT(int(site->history().size()), 1, kLoad);
        // The taker must have been asked exactly once, for the one failure.
        QCOMPARE(asked, 1);
        const auto sent = [&] {
            std::lock_guard lock(mutex);
            return int(got.size());
        };
        // Waits longer than a load, because in the row with no picture the alert is held until the
        // wait for the picture gives up.
        QTRY_COMPARE_WITH_TIMEOUT(sent(), 1, 25000);
        std::lock_guard lock(mutex);
        if (!taken) {
            // With no picture, the alert goes as a plain message.
            QVERIFY2(got[0].first.find("/sendMessage") != std::string::npos, got[0].first.c_str());
            return;
        }
        QVERIFY2(got[0].first.find("/sendPhoto") != std::string::npos, got[0].first.c_str());
        const std::string& body = got[0].second;
        QVERIFY(body.find("\xFF\xD8\xFF") != std::string::npos); // a JPEG
        // The body holds the photo and its caption together, so its size may pass the picture's 1
        // MiB cap by at most 8192 bytes.
        QVERIFY2(body.size() <= 1024 * 1024 + 8192, std::to_string(body.size()).c_str());
        QVERIFY(QString::fromStdString(body).contains(QStringLiteral("刷新失败")));
    }

    // A failure's alert that waits for its picture is still told before the site's recovery,
    // also when the picture never comes (the page could not be drawn, or the success that came
    // meanwhile forgot it): the phone's last word is that the site works again.
    void aFailureWaitingForItsPictureIsToldBeforeTheRecovery()
    {
        server.page("/resume2",
            "<title>resume2</title><button id=\"Update2\" "
            "onclick=\"fetch('/clicked', {method: 'POST'})\">刷新</button>");
        server.page("/clicked", "ok");
        server.page("/gone2", "<title>gone2</title><p>nothing to click</p>");
        std::mutex mutex;
        QStringList outcomes;
        server.http().Post("/told", [&](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                // Each post is a JSON object; only its outcome field is kept, in the order the
                // posts arrive.
                outcomes << QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                .object()
                                .value(QStringLiteral("outcome"))
                                .toString();
            }
            res.set_content("{}", "application/json");
        });
        const auto told = [&] {
            std::lock_guard lock(mutex);
            return outcomes;
        };

        site::Sites sites(movableClock(std::make_shared<std::atomic<qint64>>(0)));
        app::Outcomes following(&sites, sites.clock());
        following.start();
        // Pictures that never come.
        following.setPictureTaker([](site::SiteSession*, auto, auto) {});
        desktop::Alerts::Settings alerting;
        alerting.channels
            = { desktop::Channel::to(desktop::Channel::Kind::Json, server.url("/told")) };
        // One failure is enough, so the alert is due at once while the picture is still awaited.
        alerting.timing.failuresBefore = 1;
        following.keepAlerts(alerting);

        site::SiteSession* site = sites.add(site::SiteSettings {});
        QVERIFY(site);
        site->page()->load(server.url("/gone2"));
        QTRY_COMPARE_WITH_TIMEOUT(site->page()->title(), QStringLiteral("gone2"), kLoad);
        site->refresh(false);
        QTRY_COMPARE_WITH_TIMEOUT(int(site->history().size()), 1, kLoad);
        QVERIFY(!site->history().at(0).success);
        // The failed refresh must be over before the page changes, so the success below becomes a
        // separate entry.
        QTRY_VERIFY_WITH_TIMEOUT(!site->refreshPending(), kLoad);

        site->page()->load(server.url("/resume2"));
        QTRY_COMPARE_WITH_TIMEOUT(site->page()->title(), QStringLiteral("resume2"), kLoad);
        site->refresh(false);
        QTRY_COMPARE_WITH_TIMEOUT(int(site->history().size()), 2, kLoad);
        QVERIFY(site->history().at(0).success);

        // Both posts must arrive, the failure's first and the recovery's second.
        QTRY_COMPARE_WITH_TIMEOUT(int(told().size()), 2, 25000);
        QCOMPARE(
            told(), (QStringList { QStringLiteral("刷新失败"), QStringLiteral("刷新已恢复") }));
    }
};

DRAVIK_ENGINE_TEST_MAIN(tst_NoWindow)

#include "tst_NoWindow.moc"
