#include "site/Relogin.h"

#include "browser/WebPage.h"
#include "browser/WebPageAutomation.h"

#include <QHostAddress>

namespace site {

namespace {
    using Look = browser::WebPageAutomation::LoginLook;

    // A page that sends itself on after it has loaded is looked at once it has been still.
    constexpr std::chrono::milliseconds kSettle { 1500 };
    // A form sent with Enter that has not moved the page by then gets its button clicked; a
    // page that changes in place is looked at after as long again.
    constexpr std::chrono::milliseconds kAfterSending { 3000 };
    // A field is looked at this often, this many times, for the last keys to reach it.
    constexpr int kFieldLook = 50;
    constexpr int kFieldPatience = 60;

    bool sameOrigin(const QUrl& a, const QUrl& b)
    {
        return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
            && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
            == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
    }

    // Overwrites a password's characters before its memory goes back.
    void forget(QString& secret)
    {
        secret.fill(QLatin1Char(' '));
        secret.clear();
    }
}

Relogin::Relogin(browser::WebPage* page, browser::WebPageAutomation* automation, QObject* parent)
    : QObject(parent)
    , m_page(page)
    , m_automation(automation)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this,
        [this] { finish(Result::Failed, QStringLiteral("登录网页很久没有回应")); });
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettle);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (m_step == Step::OpeningLogin)
            fill();
        else if (m_step == Step::Sent)
            lookAfterSending();
        else if (m_step == Step::OpeningSite)
            lookAtSite();
    });
    m_afterSending.setSingleShot(true);
    m_afterSending.setInterval(kAfterSending);
    connect(&m_afterSending, &QTimer::timeout, this, [this] {
        if (m_step != Step::Sent)
            return;
        if (std::exchange(m_submitTried, true)) {
            lookAfterSending(); // a page that changes in place
            return;
        }
        // Enter did not send it (a form of a script's own): its button, once.
        const int attempt = m_attempt;
        m_automation->submitLogin([this, attempt](bool) {
            if (attempt == m_attempt && m_step == Step::Sent)
                m_afterSending.start();
        });
    });
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        ++m_loadsStarted;
        m_settle.stop();
        m_afterSending.stop();
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, &Relogin::loaded);
    // The person is at the page: it is theirs, and what they type must not mix with ours.
    connect(m_page, &browser::WebPage::personInput, this,
        [this] { finish(Result::Failed, QStringLiteral("你正在使用这个网页，没有自动登录")); });
}

Relogin::~Relogin() { forget(m_password); }

QString Relogin::problemOf(const QUrl& address)
{
    if (!address.isValid() || address.host().isEmpty())
        return QStringLiteral("登录网址不是一个完整的网址");
    if (address.scheme() == QLatin1String("https"))
        return {};
    if (address.scheme() != QLatin1String("http"))
        return QStringLiteral("登录网址要以 https:// 开头");
    const QString host = address.host();
    const QHostAddress ip(host);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || ip.isLoopback())
        return {};
    return QStringLiteral("登录网址不是 https 的，密码会以明文在网上传送");
}

void Relogin::start(const QUrl& loginAddress, const QString& user, const QString& password,
    const QUrl& sitePage, const QString& key)
{
    m_key = key;
    cancel();
    ++m_attempt;
    m_loginAddress = loginAddress;
    m_user = user;
    m_password = password;
    m_sitePage = sitePage;
    m_submitTried = false;
    if (const QString problem = problemOf(loginAddress); !problem.isEmpty()) {
        m_step = Step::OpeningLogin;
        finish(Result::Unsafe, problem);
        return;
    }
    m_step = Step::OpeningLogin;
    m_limit.start(kTimeLimit);
    m_page->leaveWithoutAsking();
    m_page->load(loginAddress);
}

void Relogin::cancel()
{
    if (m_step != Step::Idle)
        m_page->setFormsOnlyTo({});
    ++m_attempt;
    m_step = Step::Idle;
    m_limit.stop();
    m_settle.stop();
    m_afterSending.stop();
    forget(m_password);
    if (m_typing)
        forget(m_typing->text);
    m_typing.reset();
}

bool Relogin::stillOnLoginPage() const { return sameOrigin(m_page->url(), m_loginAddress); }

void Relogin::loaded(bool ok)
{
    if (m_step == Step::Idle || m_step == Step::Filling)
        return;
    if (m_step == Step::OpeningLogin) {
        if (!ok) {
            finish(Result::Failed, QStringLiteral("登录网页打不开"));
            return;
        }
        // Redirected elsewhere: not the page the person taught.
        if (!stillOnLoginPage()) {
            finish(Result::Unsafe, QStringLiteral("登录网页转到了另一个网站，没有填写密码"));
            return;
        }
    }
    m_settle.start();
}

void Relogin::fill()
{
    m_step = Step::Filling;
    m_loadsStarted = 0;
    const int attempt = m_attempt;
    m_automation->lookForLogin(false, [this, attempt](const Look& look) {
        if (attempt != m_attempt)
            return;
        if (look.kind == Look::Check) {
            finish(Result::HumanCheck, look.word);
            return;
        }
        if (look.kind == Look::SentElsewhere) {
            finish(Result::Unsafe, QStringLiteral("登录表单会把密码发到另一个网站，没有填写密码"));
            return;
        }
        if (look.kind != Look::Form && look.kind != Look::FormWithoutUser) {
            finish(look.kind == Look::None ? Result::NoForm : Result::Failed,
                look.kind == Look::None ? QStringLiteral("登录网页上没有找到登录表单")
                                        : QStringLiteral("登录网页没有回应"));
            return;
        }
        m_keysSafe = !look.foreignFrames;
        // The form may be sent to this origin only, whatever a script of the page changes.
        m_page->setFormsOnlyTo(m_loginAddress.adjusted(
            QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
        const auto password = [this] {
            typeInto(true, m_password, [this] {
                forget(m_password);
                m_step = Step::Sent;
                if (m_automation->keysReachPage())
                    m_automation->pressKey(Qt::Key_Return);
                else
                    m_submitTried = !m_automation->pressKey(Qt::Key_Return);
                m_afterSending.start();
            });
        };
        if (look.kind == Look::Form)
            typeInto(false, m_user, password);
        else
            password();
    });
}

// Focuses the field and types into it, one character at a time, each only while the field has
// the focus on the login page it was found on: a page that moves the focus elsewhere (a frame,
// another field) or moves on gets nothing more. The field must hold all of it before the next
// field, or the Enter, comes: the keys reach the page after the looks at it may have.
void Relogin::typeInto(bool password, const QString& text, std::function<void()> next)
{
    m_typing = Typing { password, text, 0, 0, std::move(next) };
    typeStep(true);
}

void Relogin::typeStep(bool first)
{
    const int attempt = m_attempt;
    m_automation->focusField(
        m_typing->password, !first, [this, attempt](std::optional<int> length) {
            if (attempt != m_attempt || !m_typing)
                return;
            if (!length || m_loadsStarted > 0 || !stillOnLoginPage()) {
                finish(Result::Failed, QStringLiteral("登录表单在填写时变了，没有填完"));
                return;
            }
            Typing& typing = *m_typing;
            if (typing.typed >= typing.text.size()) {
                if (*length >= typing.text.size()) {
                    const auto next = std::move(typing.next);
                    forget(typing.text);
                    m_typing.reset();
                    next();
                } else if (++typing.waits > kFieldPatience) {
                    finish(Result::Failed, QStringLiteral("登录表单的输入框没有收到输入"));
                } else {
                    QTimer::singleShot(kFieldLook, this, [this, attempt] {
                        if (attempt == m_attempt && m_typing)
                            typeStep(false);
                    });
                }
                return;
            }
            // A character and the one after it when they make one (beyond the BMP).
            const int count = typing.text.at(typing.typed).isHighSurrogate()
                    && typing.typed + 1 < typing.text.size()
                ? 2
                : 1;
            const QString one = typing.text.mid(typing.typed, count);
            typing.typed += count;
            typing.waits = 0;
            // Keys where the view is shown and no frame of another origin can take the focus
            // between the look and the key; otherwise the text goes in as typing puts it there,
            // in one step with the look (keys would not reach a page not shown, another tab or
            // the window minimized).
            if (m_keysSafe && m_automation->keysReachPage() && m_automation->typeText(one)) {
                typeStep(false);
                return;
            }
            m_automation->insertText(
                typing.password, one, [this, attempt](std::optional<int> inserted) {
                    if (attempt != m_attempt || !m_typing)
                        return;
                    if (!inserted) {
                        finish(Result::Failed, QStringLiteral("登录表单在填写时变了，没有填完"));
                        return;
                    }
                    typeStep(false);
                });
        });
}

void Relogin::lookAfterSending()
{
    const int attempt = m_attempt;
    m_automation->lookForLogin(true, [this, attempt](const Look& look) {
        if (attempt != m_attempt || m_step != Step::Sent)
            return;
        if (look.kind == Look::Check) {
            finish(Result::HumanCheck, look.word);
        } else if (look.kind == Look::Form) {
            // Sent and back, or not sent yet: wait for the button's turn before judging.
            if (!m_submitTried && m_afterSending.isActive())
                return;
            finish(Result::Refused, QStringLiteral("网站没有接受用户名或密码"));
        } else if (look.kind == Look::Left) {
            m_step = Step::OpeningSite;
            m_afterSending.stop();
            m_page->load(m_sitePage);
        } else {
            finish(Result::Failed, QStringLiteral("登录后网页没有回应"));
        }
    });
}

// The site's page again: its button is the login that took; its login form one that did not
// (a site that says the password was wrong on a page without the form).
void Relogin::lookAtSite()
{
    const int attempt = m_attempt;
    m_automation->look(m_key, [this, attempt](browser::WebPageAutomation::Look seen) {
        if (attempt != m_attempt || m_step != Step::OpeningSite)
            return;
        if (seen == browser::WebPageAutomation::Look::Login)
            finish(Result::Refused, QStringLiteral("网站没有接受用户名或密码"));
        else
            finish(Result::LoggedIn, QString());
    });
}

void Relogin::finish(Result result, const QString& reason)
{
    if (m_step == Step::Idle)
        return;
    cancel();
    emit finished(result, reason);
}

} // namespace site
