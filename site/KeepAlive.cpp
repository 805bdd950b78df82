#include "site/KeepAlive.h"

#include "browser/WebPage.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace site {

namespace {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    using std::chrono::milliseconds;

    // A page may send itself on after it has loaded (a script that takes a visitor without a
    // login to the login page): it is looked at once it has been still this long.
    constexpr milliseconds kSettle { 1500 };
    // A refresh under way ends within this, as a rule: the visit is tried again then.
    constexpr milliseconds kAfterRefresh { 30000 };
    // A page draws its button by script a while after it has loaded: it is looked at again this
    // often, this many times, before what it shows counts.
    constexpr milliseconds kLookAgain { 1000 };
    constexpr int kLooks = 10;
    // What the page started may still be told of after it stopped (a download it turned into):
    // it goes this long after the visit.
    constexpr milliseconds kGrace { 3000 };

    // Stops the page and lets it go once nothing of it can be told of any more.
    void letGo(browser::WebPage* page)
    {
        if (!page)
            return;
        page->triggerAction(QWebEnginePage::Stop);
        QTimer::singleShot(kGrace, page, &QObject::deleteLater);
    }
}

KeepAlive::KeepAlive(Site site, refresh::Clock clock, QObject* parent)
    : QObject(parent)
    , m_site(std::move(site))
    , m_clock(std::move(clock))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &KeepAlive::due);
    m_soon.setSingleShot(true);
    m_soon.setInterval(kSoon);
    connect(&m_soon, &QTimer::timeout, this, [this] {
        if (m_asleep)
            return;
        if (m_page) {
            m_soonAgain = true;
            return;
        }
        m_timer.stop();
        m_next.reset();
        due();
    });
    m_patience.setSingleShot(true);
    connect(&m_patience, &QTimer::timeout, this,
        [this] { finish(browser::WebPageAutomation::Look::NoAnswer); });
}

KeepAlive::~KeepAlive() { delete m_page.data(); }

void KeepAlive::setPeriod(bool on, milliseconds period)
{
    m_on = on;
    m_period = std::max(period, milliseconds(1));
    m_timer.stop();
    m_next.reset();
    if (active() && !m_asleep && !m_page)
        schedule(this->period());
}

void KeepAlive::setLooking(bool on, milliseconds period)
{
    if (on == m_looking)
        return;
    m_looking = on;
    m_lookPeriod = std::max(period, milliseconds(1));
    if (m_on)
        return; // the period goes on as it is
    m_timer.stop();
    m_next.reset();
    if (m_looking && !m_asleep && !m_page)
        schedule(this->period());
}

void KeepAlive::visitSoon()
{
    if (m_asleep)
        return;
    m_soonAsked = true;
    m_soon.start();
}

void KeepAlive::personActed() { m_lastInput = m_clock.steady(); }

bool KeepAlive::personQuiet() const
{
    return !m_lastInput || m_clock.steady() - *m_lastInput >= duration_cast<microseconds>(m_quiet);
}

void KeepAlive::sleep()
{
    m_asleep = true;
    m_timer.stop();
    m_soon.stop();
    m_soonAgain = false;
    m_next.reset();
    // A visit cut short by the sleep tells nothing.
    ++m_visit;
    m_patience.stop();
    letGo(m_page);
    m_page = nullptr;
    m_automation = nullptr;
}

void KeepAlive::wake()
{
    if (!m_asleep)
        return;
    m_asleep = false;
    if (active())
        schedule(period());
}

std::optional<microseconds> KeepAlive::nextVisit() const { return m_next; }

void KeepAlive::schedule(milliseconds in)
{
    in = std::clamp(in, milliseconds(0), milliseconds(std::numeric_limits<int>::max()));
    m_next = m_clock.steady() + duration_cast<microseconds>(in);
    m_timer.start(int(in.count()));
}

void KeepAlive::due()
{
    m_next.reset();
    if ((!active() && !m_soonAsked) || m_asleep || m_page)
        return;
    m_soonAsked = false;
    const microseconds now = m_clock.steady();
    // The person is at the page (logging in, typing): a visit now could end what they do.
    if (m_lastInput && now - *m_lastInput < duration_cast<microseconds>(m_quiet)) {
        schedule(duration_cast<milliseconds>(*m_lastInput + m_quiet - now) + milliseconds(1));
        return;
    }
    if (m_site.busy()) {
        schedule(std::min(period(), kAfterRefresh));
        return;
    }
    visit();
}

void KeepAlive::visit()
{
    const QUrl address = m_site.page();
    QWebEngineProfile* profile = m_site.profile();
    if (address.isEmpty() || !profile) {
        if (active())
            schedule(period());
        return;
    }
    const int visit = ++m_visit;
    auto* page = new browser::WebPage(profile, this);
    page->setUnseen();
    m_page = page;
    m_automation = new browser::WebPageAutomation(page, page);
    auto* settle = new QTimer(page);
    settle->setSingleShot(true);
    settle->setInterval(kSettle);
    connect(page, &QWebEnginePage::loadStarted, settle, &QTimer::stop);
    connect(page, &QWebEnginePage::loadFinished, settle, [this, visit, settle](bool ok) {
        if (visit != m_visit)
            return;
        if (ok)
            settle->start();
        else if (!m_page->isLoading())
            finish(browser::WebPageAutomation::Look::NoAnswer);
    });
    auto looks = std::make_shared<int>(0);
    connect(settle, &QTimer::timeout, this, [this, visit, settle, looks] {
        if (visit != m_visit || !m_automation)
            return;
        m_automation->look(
            m_site.key(), [this, visit, settle, looks](browser::WebPageAutomation::Look seen) {
                if (visit != m_visit)
                    return;
                // The button may come yet; a login form only counts once it has stayed.
                if (seen != browser::WebPageAutomation::Look::Button && ++*looks < kLooks) {
                    settle->start(kLookAgain);
                    return;
                }
                finish(seen);
            });
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this, visit] {
        if (visit == m_visit)
            finish(browser::WebPageAutomation::Look::NoAnswer);
    });
    m_patience.start(kPatience);
    page->load(address);
}

void KeepAlive::finish(browser::WebPageAutomation::Look seen)
{
    ++m_visit; // what the page still says is of no visit
    m_patience.stop();
    const QUrl shown = m_page ? m_page->url() : QUrl();
    letGo(m_page);
    m_page = nullptr;
    m_automation = nullptr;
    if (std::exchange(m_soonAgain, false))
        m_soon.start();
    else if (active() && !m_asleep)
        schedule(period());
    emit visited(seen, shown);
}

} // namespace site
