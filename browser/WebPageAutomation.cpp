#include "browser/WebPageAutomation.h"

#include "browser/WebPage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <cstring>

namespace browser {

using refresh::Attempt;
using refresh::ClickAnswer;
using refresh::ClickOutcome;
using refresh::FailReason;

// The page's own requests while a click is watched: one that fetches data or posts a form, not
// a navigation (which is watched through its loading) and not a picture or a script.
class RequestWatcher : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        using Type = QWebEngineUrlRequestInfo::ResourceType;
        const Type type = info.resourceType();
        if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            emit navigation();
        else if (type == QWebEngineUrlRequestInfo::ResourceTypeXhr
            || type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame
            || (info.requestMethod() == "POST" && type != Type::ResourceTypePing
                && type != Type::ResourceTypeCspReport))
            emit request(info.requestUrl());
    }
signals:
    void request(const QUrl& url);
    void navigation();
};

namespace {
    /// The length of the text in the field the page focused, from its answer "focused:<length>";
    /// nothing when no field took the focus.
    std::optional<int> focusedLength(const QString& answer)
    {
        bool ok = false;
        const int length
            = answer.startsWith(QLatin1String("focused:")) ? answer.mid(8).toInt(&ok) : 0;
        return ok ? std::optional<int>(length) : std::nullopt;
    }

    constexpr char kClicked[] = "clicked";
    constexpr char kLate[] = "late";
    constexpr char kKeyPrefix[] = "key:";

    // The lookup (resources/scripts/lookup.js): one script for both attempts, for showing what a
    // key finds and for picking the key of an element. The script carries its attempt's deadline:
    // run after it (the page was busy, or a dialog held it), it clicks nothing, since by then the
    // attempt has been reported as a failure.
    const QString& lookupScript()
    {
        static const QString script = [] {
            QFile file(QStringLiteral(":/scripts/lookup.js"));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }();
        return script;
    }

    // Put into the page's own world before a click whose effect is confirmed: it notes what
    // comes back to the page's requests (resources/scripts/answers.js).
    const QString& answersScript()
    {
        static const QString script = [] {
            QFile file(QStringLiteral(":/scripts/answers.js"));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }();
        return script;
    }

    // An address as the page asks for it again and again: its query too (one address may
    // serve everything, told apart by the query), but not the values that change at every
    // request (a time, a counter, a random token against caches: digits among letters).
    QString placeOf(const QUrl& url)
    {
        static const QRegularExpression changing(
            QStringLiteral("^[0-9.]+$|^(?=[A-Za-z_-]*[0-9])[A-Za-z0-9_-]{6,}$"));
        QUrlQuery query(url);
        QList<std::pair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
        for (auto& [key, value] : items)
            if (changing.match(value).hasMatch())
                value.clear();
        query.setQueryItems(items);
        QUrl place = url.adjusted(QUrl::RemoveFragment);
        place.setQuery(query);
        return place.toString();
    }

    constexpr char kInstall[] = "install";

    // While clicks are confirmed, every document gets a watcher that notes when each part of it
    // last changed (twice over: the last time, and the one before), so that the page's own
    // goings-on are not taken for its answer to a click.
    constexpr char kQuietWatcher[] = "dravik-quiet-watcher";
    constexpr char kQuietWatcherSource[]
        = "if (typeof __dravikChanges === 'undefined') {\n"
          "  var __dravikChanges = new WeakMap();\n"
          "  new MutationObserver(function (records) {\n"
          "    if (__dravikChanges.watching) return;\n"
          "    var now = performance.now();\n"
          "    records.forEach(function (record) {\n"
          "      var times = __dravikChanges.get(record.target);\n"
          "      if (!times) __dravikChanges.set(record.target, times = {});\n"
          "      times.previous = times.last;\n"
          "      times.last = now;\n"
          "    });\n"
          "  }).observe(document, { childList: true, characterData: true, attributes: true,\n"
          "    subtree: true });\n"
          "}\n";
    constexpr char kFrame[] = "frame";
    constexpr char kAnswersWatcher[] = "dravik-answers-watcher";

    // The arguments go in as JSON data, never as code. The lookup itself is defined once per
    // document in this script world, in a closure with its own state; each call is then a short
    // script. (Thousands of distinct copies of the whole lookup would each be compiled and kept
    // by the engine.) A click that comes without a deadline in the page's clock is a call that
    // asks for that clock first, which installing does.
    QString shortCall(const QString& args)
    {
        return QStringLiteral(
            "(function (a) { return typeof __dravikLookup === 'function' && a.deadline !== 0 "
            "? __dravikLookup(a) : ['%2', performance.timeOrigin + performance.now()]; })(%1)")
            .arg(args, QLatin1String(kInstall));
    }
    QString installingCall(const QString& args)
    {
        return QStringLiteral("var __dravikLookup = (function () {\n"
                              "var state = {}, lookup = %1;\n"
                              "return function (a) { return lookup(a, state); };\n"
                              "})();\n__dravikLookup(%2)")
            .arg(lookupScript(), args);
    }

    QString json(const QJsonObject& args)
    {
        return QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    }

    // Milliseconds on a clock that no change of the wall clock moves.
    double steadyMs()
    {
        static const QElapsedTimer clock = [] {
            QElapsedTimer c;
            c.start();
            return c;
        }();
        return double(clock.nsecsElapsed()) / 1e6;
    }

} // namespace

WebPageAutomation::WebPageAutomation(
    WebPage* page, QObject* parent, std::chrono::milliseconds timeLimit)
    : QObject(parent)
    , m_page(page)
    , m_timeLimit(timeLimit)
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        answer(m_attempt, { ClickOutcome::NoAnswer });
        // No answer in all that time: a page that answers nothing at all is ended and reloaded.
        if (m_page)
            m_page->endIfUnresponsive();
    });
    // A dead render process answers nothing more: fail the attempt now rather than at the limit.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
        [this] { answer(m_attempt, { ClickOutcome::NoAnswer }); });

    m_confirmLimit.setSingleShot(true);
    connect(&m_confirmLimit, &QTimer::timeout, this, [this] {
        // A slow server's answer is waited for a while longer; the page's own doings are not.
        const double left
            = m_watch ? m_watch->clickedMs + double(kAnswerPatience.count()) - steadyMs() : 0;
        if (m_watch && m_watch->onItsWay && left > 0) {
            m_confirmLimit.start(int(left));
            return;
        }
        confirmed(false);
    });
    // The document is looked at while the click is watched; requests and loading are told.
    m_effectLook.setInterval(100);
    connect(&m_effectLook, &QTimer::timeout, this, &WebPageAutomation::checkEffect);
    m_requests = new RequestWatcher(this);
    // Counted from the moment the click is on its way: the page may ask before its answer is here.
    // A request counts unless the page asked for its address again and again in the while
    // before the click, on its own: a page that polls its server is no answer. The requests
    // while a click is watched are the click's, and do not make an address busy.
    connect(m_requests, &RequestWatcher::request, this, [this](const QUrl& url) {
        const QString place = placeOf(url);
        const double now = steadyMs();
        if (m_watch) {
            const auto times = m_recentRequests.constFind(place);
            if (times != m_recentRequests.cend()
                && times->previous > m_watch->startedMs - double(kBusy.count()))
                return;
            if (m_watch->personActed)
                return; // the person's own doing on the page, not the click's
            m_watch->requested = true;
            m_watch->requestPlaces.insert(place);
            ++m_watch->requests;
            checkEffect();
            return;
        }
        if (m_recentRequests.size() > 1000) // a page that asks for ever new addresses
            m_recentRequests.removeIf([now](const auto& entry) {
                return entry.value().last < now - double(kBusy.count());
            });
        RequestTimes& times = m_recentRequests[place];
        times.previous = times.last;
        times.last = now;
    });
    connect(m_requests, &RequestWatcher::navigation, this, [this] {
        if (m_watch) {
            m_watch->navigating = true;
            m_watch->formSent = true;
        }
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (!m_watch)
            return;
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            m_watch->navigating = true;
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus: {
            // Only a load that began after the click is its answer, not one still under way.
            if (!std::exchange(m_watch->navigating, false))
                return;
            // A form answered with an error page is no answer.
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
                && info.errorCode() >= 400) {
                confirmed(false);
                return;
            }
            m_watch->loaded = true;
            checkEffect();
            break;
        }
        case QWebEngineLoadingInfo::LoadFailedStatus:
            if (std::exchange(m_watch->navigating, false))
                confirmed(false);
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            // A form answered without a page ("204 No Content") was taken; a load stopped by
            // another navigation or by the person leaves it to what comes next.
            if (std::exchange(m_watch->navigating, false) && m_watch->formSent) {
                m_watch->requested = true;
                checkEffect();
            }
            break;
        }
    });
    // From the person's input on, what the page asks for or shows is theirs, not the click's.
    connect(page, &WebPage::personInput, this, [this] {
        if (m_watch && m_watch->clicked)
            m_watch->personActed = true;
    });
    // A dialog the click opened is the page's answer.
    connect(page, &WebPage::dialogAnswered, this, [this](const QString& message) {
        if (m_watch) {
            m_watch->changed = true;
            const QString text = m_successText;
            m_watch->text = m_watch->text || (!text.isEmpty() && message.contains(text));
            checkEffect();
        }
    });
    // A page of one document that moves to another address of its own.
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        if (m_watch && !m_watch->navigating && url != m_watch->from) {
            m_watch->loaded = true;
            checkEffect();
        }
    });
}

WebPageAutomation::~WebPageAutomation() = default;

void WebPageAutomation::setClickOptions(const refresh::ClickOptions& options)
{
    m_options = options;
    m_successText = QString::fromStdU16String(options.successText).trimmed();
    if (!m_page)
        return;
    // The page's requests and changes are looked at only where a click's answer is watched for.
    m_page->setUrlRequestInterceptor(options.confirm ? m_requests : nullptr);
    QWebEngineScriptCollection& scripts = m_page->scripts();
    for (const char* name : { kQuietWatcher, kAnswersWatcher })
        for (const QWebEngineScript& script : scripts.find(QLatin1String(name)))
            scripts.remove(script);
    if (!options.confirm)
        return;
    // Into every document as it is made, and into the one shown now.
    const auto watch = [&](const char* name, const QString& source, quint32 world) {
        QWebEngineScript script;
        script.setName(QLatin1String(name));
        script.setSourceCode(source);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(world);
        script.setRunsOnSubFrames(true);
        scripts.insert(script);
        m_page->runJavaScript(source, world);
    };
    watch(kQuietWatcher, QLatin1String(kQuietWatcherSource), QWebEngineScript::ApplicationWorld);
    // In the page's own world before its scripts, so that one that keeps fetch keeps ours.
    watch(kAnswersWatcher, answersScript(), QWebEngineScript::MainWorld);
}

void WebPageAutomation::clickThroughAll(const std::u16string& key, Done done)
{
    start(key, "A", [done = std::move(done)](const ClickAnswer& answer) { done(answer.outcome); });
}

void WebPageAutomation::clickById(const std::u16string& key, Done done)
{
    start(key, "B", [done = std::move(done)](const ClickAnswer& answer) { done(answer.outcome); });
}

void WebPageAutomation::clickByRules(const std::u16string& key, AnswerDone done)
{
    start(key, "AB", std::move(done));
}

void WebPageAutomation::start(const std::u16string& key, const char* attempt, AnswerDone done)
{
    if (m_done) // a new attempt replaces one still under way, which then fails
        answer(m_attempt, { ClickOutcome::NoAnswer });
    if (!m_page) {
        done({ ClickOutcome::NoAnswer });
        return;
    }
    const quint64 current = ++m_attempt;
    m_done = std::move(done);
    m_deadline.start(m_timeLimit);
    // The script must have started this much before the limit, so its answer can reach us in time.
    const double deadline
        = steadyMs() + double((m_timeLimit - std::min(kAnswerMargin, m_timeLimit / 2)).count());
    // Dialogs from the click are answered; they may come before the script's answer does.
    m_page->programClickStarted();
    QPointer<WebPageAutomation> self(this);
    QJsonObject args { { "key", QString::fromStdU16String(key) },
        { "attempt", QLatin1String(attempt) }, { "mode", "click" } };
    // The page's old ways of finding the key click as they always did.
    if (std::strcmp(attempt, "AB") == 0) {
        args.insert(QStringLiteral("confirm"), m_options.confirm);
        args.insert(QStringLiteral("successText"), m_successText);
        args.insert(QStringLiteral("mouse"), m_options.mouse);
    }
    m_watch.reset();
    if (m_options.confirm && std::strcmp(attempt, "AB") == 0) {
        m_watch.emplace();
        m_watch->attempt = current;
        m_watch->startedMs = steadyMs();
        m_watch->from = m_page->url();
    }
    runLookup(args, deadline, [self, current](const QString& code) {
        if (self)
            self->answered(current, code);
    });
}

// The lookup's answer to a click: "clicked", "none", "late", or with both attempts in one run
// "clicked:A", "none:B", "none:login", "covered:B", "point:A:x:y"; empty when the run was lost
// (navigation, engine shutting down).
void WebPageAutomation::answered(quint64 attempt, const QString& code)
{
    if (attempt != m_attempt || !m_done)
        return;
    const QStringList parts = code.split(QLatin1Char(':'));
    const QString& what = parts.value(0);
    const Attempt found = parts.value(1) == QLatin1String("B") ? Attempt::B : Attempt::A;
    if (code.isEmpty() || what == QLatin1String(kLate)) {
        answer(attempt, { ClickOutcome::NoAnswer });
    } else if (what == QLatin1String("none")) {
        // With both attempts in one run ("none:B", "none:login") the answer is B's.
        answer(attempt,
            { ClickOutcome::NotClicked, parts.size() > 1 ? Attempt::B : Attempt::A,
                parts.value(1) == QLatin1String("login") ? FailReason::LoggedOut
                                                         : FailReason::None });
    } else if (what == QLatin1String("covered")) {
        answer(attempt, { ClickOutcome::NoEffect, found, FailReason::Covered });
    } else if (what == QLatin1String("point")) {
        if (!pressMouse(QPointF(parts.value(2).toDouble(), parts.value(3).toDouble())))
            answer(attempt, { ClickOutcome::NoAnswer });
        else if (m_options.confirm)
            watchEffect(attempt, found);
        else
            answer(attempt, { ClickOutcome::Clicked, found });
    } else if (what == QLatin1String(kClicked)) {
        if (parts.size() > 1 && m_options.confirm)
            watchEffect(attempt, found);
        else
            answer(attempt, { ClickOutcome::Clicked, found });
    } else {
        answer(attempt, { ClickOutcome::NotClicked });
    }
}

void WebPageAutomation::runLookup(const QJsonObject& args, std::optional<double> steadyDeadline,
    std::function<void(QString)> done)
{
    // The deadline in the page's clock, which runs at the pace of ours from an origin of its own.
    // The offset learnt from the page's answers is never more than the true one (the page read
    // its clock before we got the answer), so a script never finds itself early when it is late.
    const auto withDeadline = [steadyDeadline](QJsonObject a, std::optional<double> offset) {
        if (steadyDeadline)
            a.insert(QStringLiteral("deadline"), offset ? *steadyDeadline + *offset : 0.0);
        return a;
    };
    QPointer<WebPageAutomation> self(this);
    const auto answered = [self](const QVariant& result, bool newDocument) -> QString {
        const QVariantList answer = result.toList();
        if (answer.size() != 2)
            return {};
        if (self) {
            const double offset = answer.at(1).toDouble() - steadyMs();
            if (newDocument || !self->m_pageClockOffset || offset > *self->m_pageClockOffset)
                self->m_pageClockOffset = offset;
        }
        return answer.at(0).toString();
    };
    const QJsonObject first = withDeadline(args, m_pageClockOffset);
    m_page->runJavaScript(shortCall(json(first)), QWebEngineScript::ApplicationWorld,
        [self, args, answered, withDeadline, done = std::move(done)](const QVariant& result) {
            // "install": a new document (or the page's clock still unknown), whose offset is the
            // one this answer gives.
            const bool install = result.toList().value(0).toString() == QLatin1String(kInstall);
            const QString code = answered(result, install);
            if (!install || !self || !self->m_page) {
                done(code);
                return;
            }
            // Define the lookup there, and call it.
            self->m_page->runJavaScript(
                installingCall(json(withDeadline(args, self->m_pageClockOffset))),
                QWebEngineScript::ApplicationWorld,
                [answered, done](const QVariant& installed) { done(answered(installed, false)); });
        });
}

void WebPageAutomation::show(const QString& key, std::function<void(bool)> found)
{
    if (!m_page) {
        found(false);
        return;
    }
    const QJsonObject args { { "key", key }, { "attempt", "AB" }, { "mode", "show" } };
    runLookup(args, std::nullopt,
        [found = std::move(found)](const QString& code) { found(code == QLatin1String("shown")); });
}

void WebPageAutomation::look(const QString& key, std::function<void(Look)> seen)
{
    if (!m_page) {
        seen(Look::NoAnswer);
        return;
    }
    const QJsonObject args { { "key", key }, { "attempt", "AB" }, { "mode", "look" } };
    QPointer<WebPageAutomation> self(this);
    runLookup(args, std::nullopt, [self, seen = std::move(seen)](const QString& code) {
        if (!self)
            return;
        seen(code == QLatin1String("button")     ? Look::Button
                : code == QLatin1String("login") ? Look::Login
                : code == QLatin1String("none")  ? Look::Neither
                                                 : Look::NoAnswer);
    });
}

const QStringList& WebPageAutomation::humanCheckWords()
{
    static const QStringList words { QStringLiteral("验证码"), QStringLiteral("校验码"),
        QStringLiteral("动态码"), QStringLiteral("短信"), QStringLiteral("滑块"),
        QStringLiteral("captcha"), QStringLiteral("verify") };
    return words;
}

const QStringList& WebPageAutomation::humanCheckFrames()
{
    static const QStringList frames { QStringLiteral("captcha"), QStringLiteral("geetest"),
        QStringLiteral("turing.captcha"), QStringLiteral("nocaptcha"),
        QStringLiteral("challenges.cloudflare.com") };
    return frames;
}

void WebPageAutomation::lookForLogin(bool after, std::function<void(const LoginLook&)> seen)
{
    if (!m_page) {
        seen({});
        return;
    }
    const QJsonObject marks { { "words", QJsonArray::fromStringList(humanCheckWords()) },
        { "frames", QJsonArray::fromStringList(humanCheckFrames()) },
        { "frameWord", QStringLiteral("人机验证") } };
    const QJsonObject args { { "mode", after ? "after" : "login" }, { "marks", marks } };
    // A page that goes answers its scripts with nothing: not to one that has gone with it.
    QPointer<WebPageAutomation> self(this);
    runLookup(args, std::nullopt, [self, seen = std::move(seen)](const QString& code) {
        if (!self)
            return;
        LoginLook look;
        look.foreignFrames = code.endsWith(QLatin1String(":foreign"));
        const QString form = look.foreignFrames ? code.chopped(8) : code;
        if (form == QLatin1String("form:user") || form == QLatin1String("form"))
            look.kind = LoginLook::Form;
        else if (form == QLatin1String("form:nouser"))
            look.kind = LoginLook::FormWithoutUser;
        else if (code == QLatin1String("none"))
            look.kind = LoginLook::None;
        else if (code == QLatin1String("left"))
            look.kind = LoginLook::Left;
        else if (code == QLatin1String("elsewhere"))
            look.kind = LoginLook::SentElsewhere;
        else if (code.startsWith(QLatin1String("check:"))) {
            look.kind = LoginLook::Check;
            look.word = code.mid(6);
        }
        seen(look);
    });
}

void WebPageAutomation::focusField(
    bool password, bool onlyCheck, std::function<void(std::optional<int>)> focused)
{
    if (!m_page) {
        focused(std::nullopt);
        return;
    }
    const QJsonObject args { { "mode", "focus" }, { "field", password ? "password" : "user" },
        { "check", onlyCheck } };
    QPointer<WebPageAutomation> self(this);
    runLookup(args, std::nullopt, [self, focused = std::move(focused)](const QString& code) {
        if (!self)
            return;
        focused(focusedLength(code));
    });
}

bool WebPageAutomation::keysReachPage() const
{
    const QWebEngineView* view = m_page ? QWebEngineView::forPage(m_page) : nullptr;
    return view && view->isVisible() && !view->window()->isMinimized();
}

void WebPageAutomation::insertText(
    bool password, const QString& text, std::function<void(std::optional<int>)> done)
{
    if (!m_page) {
        done(std::nullopt);
        return;
    }
    const QJsonObject args { { "mode", "insert" }, { "field", password ? "password" : "user" },
        { "text", text } };
    QPointer<WebPageAutomation> self(this);
    runLookup(args, std::nullopt, [self, done = std::move(done)](const QString& code) {
        if (!self)
            return;
        done(focusedLength(code));
    });
}

void WebPageAutomation::submitLogin(std::function<void(bool)> done)
{
    if (!m_page) {
        done(false);
        return;
    }
    QPointer<WebPageAutomation> self(this);
    runLookup(QJsonObject { { "mode", "submit" } }, std::nullopt,
        [self, done = std::move(done)](const QString& code) {
            if (self)
                done(code == QLatin1String("submitted"));
        });
}

namespace {
    QWidget* inputTarget(WebPage* page)
    {
        QWebEngineView* view = page ? QWebEngineView::forPage(page) : nullptr;
        return view ? view->focusProxy() : nullptr;
    }

    // On the clock the engine's own input comes on, as the program's mouse clicks do.
    ulong eventTime()
    {
        QElapsedTimer clock;
        clock.start();
        return ulong(clock.msecsSinceReference());
    }
}

bool WebPageAutomation::typeText(const QString& text)
{
    QWidget* target = inputTarget(m_page);
    if (!target)
        return false;
    m_page->setProgramTyping(true);
    for (int i = 0; i < text.size(); ++i) {
        // One character, two halves beyond the BMP.
        const int count = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, count);
        i += count - 1;
        // Printable ASCII has a key of its own (its upper-case code); any other character comes
        // as the text of a key without a name, which the engine inserts as typed.
        const QChar c = one.at(0);
        const int key = count == 1 && c.unicode() < 0x80 && c.isPrint() ? c.toUpper().unicode() : 0;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, one);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, one);
        press.setTimestamp(eventTime());
        release.setTimestamp(eventTime());
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
    }
    m_page->setProgramTyping(false);
    return true;
}

bool WebPageAutomation::pressKey(Qt::Key key)
{
    QWidget* target = inputTarget(m_page);
    if (!target)
        return false;
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QString();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    press.setTimestamp(eventTime());
    release.setTimestamp(eventTime());
    m_page->setProgramTyping(true);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
    m_page->setProgramTyping(false);
    return true;
}

void WebPageAutomation::pick(QPointF at, std::function<void(const Picked&)> picked)
{
    if (!m_page)
        return;
    const QJsonObject args { { "mode", "pick" }, { "x", at.x() }, { "y", at.y() } };
    QPointer<WebPageAutomation> self(this);
    runLookup(args, std::nullopt, [self, picked = std::move(picked)](const QString& code) {
        if (!self)
            return;
        if (code.startsWith(QLatin1String(kKeyPrefix)))
            picked({ code.mid(int(std::strlen(kKeyPrefix))), false });
        else if (code == QLatin1String(kFrame))
            picked({ QString(), true });
    });
}

void WebPageAutomation::answer(quint64 attempt, const ClickAnswer& result)
{
    if (attempt != m_attempt || !m_done)
        return;
    m_deadline.stop();
    // Only a click's dialogs are answered, until the person uses the page or a few seconds
    // have passed. A click that was watched has told it already.
    const bool watched = m_watch && m_watch->clicked;
    m_watch.reset();
    m_confirmLimit.stop();
    m_effectLook.stop();
    if (m_page && !watched)
        m_page->programClickEnded(result.outcome == ClickOutcome::Clicked);
    if (m_page && watched) // the document is no longer watched, which has its cost
        runLookup({ { "mode", "unwatch" } }, std::nullopt, [](const QString&) {});
    AnswerDone done = std::move(m_done);
    m_done = nullptr;
    done(result);
}

// The click is made: from now on the page has kConfirmTime to show it took it.
void WebPageAutomation::watchEffect(quint64 attempt, Attempt found)
{
    if (!m_watch || m_watch->attempt != attempt)
        return;
    m_deadline.stop();
    if (m_page)
        m_page->programClickEnded(true);
    m_watch->clicked = true;
    m_watch->clickedMs = steadyMs();
    m_watch->found = found;
    m_confirmLimit.start(kConfirmTime);
    m_effectLook.start();
    checkEffect();
}

void WebPageAutomation::checkEffect()
{
    if (!m_watch || !m_watch->clicked || m_watch->navigating)
        return; // a navigation is decided by its loading
    const QString text = m_successText;
    const Watch& seen = *m_watch;
    // A request the page made for the click counts once it got an HTTP answer; one refused,
    // timed out or answered with an error is no answer, and then what the page shows about it
    // (a changed document, a dialog) is not either.
    // A request that the page's world did not see go out (from a frame of another site) counts
    // as it is, once the document was looked at after it.
    const bool answered = seen.answered
        || (seen.requested && !seen.awaited && seen.requestsLookedAt == seen.requests);
    if (text.isEmpty() ? seen.loaded || answered || (!seen.awaited && seen.changed) : seen.text) {
        confirmed(true);
        return;
    }
    if (seen.asking || !m_page)
        return;
    m_watch->asking = true;
    const QJsonObject args { { "mode", "effect" }, { "successText", text } };
    QPointer<WebPageAutomation> self(this);
    runLookup(args, std::nullopt,
        [self, attempt = seen.attempt, requests = seen.requests](const QString& code) {
            if (!self || !self->m_watch || self->m_watch->attempt != attempt)
                return;
            Watch& watch = *self->m_watch;
            watch.asking = false;
            watch.requestsLookedAt = requests;
            // "effect:" and two digits: the document changed, the text appeared; then "|" and the
            // answers to the page's requests.
            const QString flags = code.mid(7);
            // What the page shows after the person used it is theirs.
            watch.changed
                = watch.changed || (!watch.personActed && flags.startsWith(QLatin1Char('1')));
            watch.text = watch.text || flags.mid(1, 1) == QLatin1String("1");
            const qsizetype bar = flags.indexOf(QLatin1Char('|'));
            if (bar >= 0)
                self->takeAnswers(QJsonDocument::fromJson(flags.mid(bar + 1).toUtf8()).array());
            if (watch.failedRequest && self->m_successText.isEmpty()) {
                self->confirmed(false);
                return;
            }
            self->checkEffect();
        });
}

// The page's world's notes ("<status> <address>") about the requests the click made.
// Whether a request to `place` that the page's world noted since the click is the click's: not
// an address the page kept asking for before it, nor one first asked for after the person used
// the page. (The page's world may tell of a request before the request itself is seen here.)
bool WebPageAutomation::clicksRequest(const QString& place) const
{
    if (m_watch->requestPlaces.contains(place))
        return true;
    if (m_watch->personActed)
        return false;
    const auto times = m_recentRequests.constFind(place);
    return times == m_recentRequests.cend()
        || times->previous <= m_watch->startedMs - double(kBusy.count());
}

void WebPageAutomation::takeAnswers(const QJsonArray& notes)
{
    Watch& watch = *m_watch;
    struct Place {
        bool good = false; // an HTTP answer below 400 came
        bool bad = false; // no answer, one of 400 and above, or a web page in its place
        int onItsWay = 0; // asked for, and not answered yet
    };
    QHash<QString, Place> places; // of the requests the click made that the page's world saw
    for (const QJsonValue& value : notes) {
        const QString note = value.toString();
        const qsizetype space = note.indexOf(QLatin1Char(' '));
        const QString place = placeOf(QUrl(note.mid(space + 1)));
        if (space < 0 || !clicksRequest(place))
            continue; // the page's own polling, or the person's doing
        const QString status = note.left(space);
        Place& seen = places[place];
        if (status == QLatin1String("asked")) {
            ++seen.onItsWay;
            continue;
        }
        --seen.onItsWay;
        bool number = false;
        const int code = status.toInt(&number);
        const bool good = status == QLatin1String("opaque") || (number && code > 0 && code < 400);
        seen.good = seen.good || good;
        seen.bad = seen.bad || !good;
    }
    watch.awaited = !places.isEmpty();
    watch.onItsWay = false;
    watch.failedRequest = false;
    bool good = false;
    for (const Place& seen : places) {
        good = good || seen.good;
        watch.failedRequest = watch.failedRequest || seen.bad;
        watch.onItsWay = watch.onItsWay || seen.onItsWay > 0;
    }
    // One of the click's requests that failed makes the click fail, whatever else answered:
    // each is waited for.
    watch.answered = good && !watch.failedRequest && !watch.onItsWay;
    if (watch.answered)
        watch.awaited = false;
}

void WebPageAutomation::confirmed(bool took)
{
    if (!m_watch || !m_watch->clicked)
        return;
    answer(m_watch->attempt,
        took ? ClickAnswer { ClickOutcome::Clicked, m_watch->found }
             : ClickAnswer { ClickOutcome::NoEffect, m_watch->found, FailReason::NoEffect });
}

bool WebPageAutomation::pressMouse(QPointF at)
{
    // The widget that takes the view's input; it is made when the first page loads, hidden or
    // not, and the engine takes input from it while the window is minimized or the tab hidden.
    QWebEngineView* view = m_page ? QWebEngineView::forPage(m_page) : nullptr;
    QWidget* target = view ? view->focusProxy() : nullptr;
    if (!target)
        return false;
    const QPointF local = at * m_page->zoomFactor();
    const QPointF global = target->mapToGlobal(local);
    QMouseEvent press(
        QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(
        QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // Without a time of its own every press would come at 0, and the engine would take each
    // click after the first for the second half of a double click.
    QElapsedTimer clock;
    clock.start();
    const auto now = ulong(clock.msecsSinceReference());
    press.setTimestamp(now);
    release.setTimestamp(now);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
    return true;
}

} // namespace browser

#include "WebPageAutomation.moc"
