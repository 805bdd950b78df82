#include "site/SiteSession.h"

#include "browser/HelpScheme.h"
#include "browser/WebPage.h"
#include "refresh/RefreshAction.h"
#include "site/Timer.h"

#include <QTime>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <algorithm>

namespace site {

SiteSession::SiteSession(
    QWebEngineProfile* profile, const Settings& settings, refresh::Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_timer(new Timer(refresh::intervalForSeconds(settings.seconds), this))
    , m_settings(settings)
    , m_loadRetry(new QTimer(this))
{
    m_settings.automatic = false; // switched by the caller once the page is there
    m_timer->setObjectName(QStringLiteral("Timer1"));
    // A tick while a refresh is still waiting for the page is dropped by the refresh itself.
    connect(m_timer, &Timer::timeout, this, [this] { refresh(true); });
    m_loadRetry->setSingleShot(true);
    connect(m_loadRetry, &QTimer::timeout, this, [this] {
        if (m_failedLoad.isEmpty() || !m_settings.automatic)
            return;
        ++m_loadRetries;
        m_page->load(m_failedLoad);
    });
    makePage(profile);
}

SiteSession::~SiteSession() { dropPage(); }

void SiteSession::makePage(QWebEngineProfile* profile)
{
    m_page = new browser::WebPage(profile, this);
    m_automation = new browser::WebPageAutomation(m_page, this);
    m_refresh = std::make_unique<refresh::RefreshAction>(
        *m_automation, [this] { return m_settings.key.toStdU16String(); },
        [this](const std::u16string& text) {
            m_reportText = QString::fromStdU16String(text);
            emit reported(this, m_reportText);
        },
        m_clock);
    m_refresh->onFinished([this](bool success) { refreshEnded(success); });

    // The page's answer to a click keeps its words where the refresh message stays untouched.
    connect(m_page, &browser::WebPage::dialogAnswered, this, [this](const QString& message) {
        m_dialogTip = QStringLiteral("网页提示：%1（%2）").arg(message, timestamp(m_clock.now()));
        if (m_refresh->pending())
            m_dialogDuringRun = message;
        else
            m_history.attachDialogMessage(message.toStdU16String());
        emit dialogTipChanged(this);
    });
    connect(
        m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                const QUrl ended = browser::endedPageOrigin(info.url());
                m_failedLoad = ended;
                if (ended.isEmpty())
                    m_loadRetries = 0;
            } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                m_failedLoad = info.url();
            } else if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus
                && info.url() != m_failedLoad) {
                m_failedLoad.clear(); // the person went elsewhere: no retry takes that back
            } else {
                return;
            }
            retryFailedLoad();
        });
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& shown) {
        emit shownChanged(this);
        // The help page is the program's own start; the site's page is what is kept.
        if (shown.isEmpty() || shown.scheme() == QLatin1String(browser::kAppScheme))
            return;
        m_settings.address = shown.toString().left(int(refresh::kMaxAddressLength));
        emit settingsChanged(this);
    });
    connect(m_page, &QWebEnginePage::titleChanged, this, [this] { emit shownChanged(this); });
}

void SiteSession::dropPage()
{
    // The refresh holds on to the automation, which holds on to the page.
    m_refresh.reset();
    delete std::exchange(m_automation, nullptr);
    delete std::exchange(m_page, nullptr);
    m_dialogDuringRun.clear();
    m_failedLoad.clear();
    m_loadRetries = 0;
    m_loadRetry->stop();
}

void SiteSession::changeLogin(QWebEngineProfile* profile, const QString& login)
{
    const bool waitingForLoad = bool(m_automaticOnceLoaded);
    dropPage();
    m_settings.login = login;
    makePage(profile);
    if (waitingForLoad)
        setAutomaticOnceLoaded();
    emit shownChanged(this);
    emit settingsChanged(this);
}

QString SiteSession::title() const
{
    const QString title = m_page->title().simplified();
    if (!title.isEmpty() && title != m_page->url().toString())
        return title;
    const QUrl shown = m_page->url();
    if (!shown.host().isEmpty())
        return shown.host();
    return shown.isEmpty() ? QStringLiteral("新网站") : shown.toString();
}

void SiteSession::setKey(const QString& key)
{
    if (key == m_settings.key)
        return;
    m_settings.key = key;
    emit settingsChanged(this);
}

void SiteSession::setSeconds(std::int32_t seconds)
{
    m_timer->setInterval(refresh::intervalForSeconds(seconds));
    if (seconds == m_settings.seconds)
        return;
    m_settings.seconds = seconds;
    emit settingsChanged(this);
}

void SiteSession::setAutomatic(bool on)
{
    // The person's choice, or the load that was waited for: nothing waits any more.
    disconnect(m_automaticOnceLoaded);
    m_timer->setEnabled(on);
    if (on == m_settings.automatic)
        return;
    m_settings.automatic = on;
    retryFailedLoad();
    emit automaticChanged(this, on);
    emit settingsChanged(this);
}

void SiteSession::setAutomaticOnceLoaded()
{
    // Its first refresh comes one full period after the page has loaded.
    disconnect(m_automaticOnceLoaded);
    m_automaticOnceLoaded
        = connect(m_page, &QWebEnginePage::loadFinished, this, [this] { setAutomatic(true); });
}

SiteSession::Settings SiteSession::settings() const
{
    Settings settings = m_settings;
    // Kept as it will be: a stop before the page has loaded loses no schedule.
    settings.automatic = settings.automatic || bool(m_automaticOnceLoaded);
    return settings;
}

void SiteSession::refresh(bool automatic)
{
    if (!m_refresh->pending())
        m_automaticRun = automatic;
    m_refresh->run();
}

bool SiteSession::refreshPending() const { return m_refresh->pending(); }

QString SiteSession::timestamp(const refresh::LocalDateTime& when) const
{
    return QString::fromStdU16String(refresh::timestampText(m_clock, when));
}

void SiteSession::refreshEnded(bool success)
{
    refresh::HistoryEntry entry;
    entry.when = m_clock.now();
    entry.steady = m_clock.steady();
    entry.success = success;
    entry.automatic = m_automaticRun;
    entry.address = m_page->url().toString().toStdU16String();
    entry.dialogMessage = std::exchange(m_dialogDuringRun, QString()).toStdU16String();
    const refresh::Notice notice = m_history.add(entry);
    emit refreshFinished(this, success, notice);
}

void SiteSession::retryFailedLoad()
{
    const std::uint32_t period = m_timer->interval();
    if (m_failedLoad.isEmpty() || !m_settings.automatic || period == 0) {
        m_loadRetry->stop();
        return;
    }
    if (m_loadRetry->isActive())
        return;
    // 5 s, 10 s, 20 s ... up to the period, never more often than the refreshes come.
    const qint64 pause = std::min<qint64>(5000LL << std::min(m_loadRetries, 20), period);
    m_loadRetry->start(int(pause));
}

QString SiteSession::nextRefreshText() const
{
    const int remaining = m_timer->remainingTime();
    if (!m_timer->isActive() || remaining < 0)
        return QStringLiteral("自动更新未开启");
    return QStringLiteral("下次自动刷新：%1")
        .arg(QTime::currentTime().addMSecs(remaining).toString(QStringLiteral("HH:mm:ss")));
}

void SiteSession::showElement(const QString& key, std::function<void(bool found)> found)
{
    m_automation->show(key, std::move(found));
}

void SiteSession::pick(
    QPointF at, std::function<void(const browser::WebPageAutomation::Picked&)> picked)
{
    m_automation->pick(at, std::move(picked));
}

} // namespace site
