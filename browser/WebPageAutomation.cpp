#include "browser/WebPageAutomation.h"

#include "browser/WebPage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineScript>
#include <cstring>

namespace browser {

using refresh::ClickOutcome;

namespace {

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

    constexpr char kInstall[] = "install";
    constexpr char kFrame[] = "frame";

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
        answer(m_attempt, ClickOutcome::NoAnswer);
        // No answer in all that time: a page that answers nothing at all is ended and reloaded.
        if (m_page)
            m_page->endIfUnresponsive();
    });
    // A dead render process answers nothing more: fail the attempt now rather than at the limit.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
        [this] { answer(m_attempt, ClickOutcome::NoAnswer); });
}

WebPageAutomation::~WebPageAutomation() = default;

void WebPageAutomation::clickThroughAll(const std::u16string& key, Done done)
{
    start(key, false, std::move(done));
}

void WebPageAutomation::clickById(const std::u16string& key, Done done)
{
    start(key, true, std::move(done));
}

void WebPageAutomation::start(const std::u16string& key, bool byId, Done done)
{
    if (m_done) // a new attempt replaces one still under way, which then fails
        answer(m_attempt, ClickOutcome::NoAnswer);
    if (!m_page) {
        done(ClickOutcome::NoAnswer);
        return;
    }
    const quint64 attempt = ++m_attempt;
    m_done = std::move(done);
    m_deadline.start(m_timeLimit);
    // The script must have started this much before the limit, so its answer can reach us in time.
    const double deadline
        = steadyMs() + double((m_timeLimit - std::min(kAnswerMargin, m_timeLimit / 2)).count());
    // Dialogs from the click are answered; they may come before the script's answer does.
    m_page->programClickStarted();
    QPointer<WebPageAutomation> self(this);
    const QJsonObject args { { "key", QString::fromStdU16String(key) },
        { "attempt", byId ? "B" : "A" }, { "mode", "click" } };
    runLookup(args, deadline, [self, attempt](const QString& code) {
        if (!self)
            return;
        // Empty: the script's run was lost (navigation, engine shutting down).
        if (code.isEmpty() || code == QLatin1String(kLate))
            self->answer(attempt, ClickOutcome::NoAnswer);
        else
            self->answer(attempt,
                code == QLatin1String(kClicked) ? ClickOutcome::Clicked : ClickOutcome::NotClicked);
    });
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

void WebPageAutomation::answer(quint64 attempt, ClickOutcome outcome)
{
    if (attempt != m_attempt || !m_done)
        return;
    m_deadline.stop();
    // Only a click's dialogs are answered, until the person uses the page or a few seconds
    // have passed.
    if (m_page)
        m_page->programClickEnded(outcome == ClickOutcome::Clicked);
    Done done = std::move(m_done);
    m_done = nullptr;
    done(outcome);
}

} // namespace browser
