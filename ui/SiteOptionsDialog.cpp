/*
 * Dialog that gathers a site's login, schedule and click options in one scrollable form built from
 * three editors. Pressing OK succeeds only if the schedule rules are usable and the login check
 * passes. If a relogin password was entered, it is then stored in the keyring asynchronously, and
 * the dialog closes only when that store succeeds. The public accessors read the editors after
 * acceptance. edit() opens the dialog for a site and, on acceptance, applies the results to the
 * SiteSession. A change of separate login is put off until any refresh under way has finished.
 */
#include "ui/SiteOptionsDialog.h"

#include "site/Profiles.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "ui/ClickOptionsEditor.h"
#include "ui/FitToText.h"
#include "ui/LoginOptionsEditor.h"
#include "ui/ScheduleRulesEditor.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace ui {

// m_rules starts as the given rules and is replaced only once the edited rules pass on OK.
SiteOptionsDialog::SiteOptionsDialog(const QString& siteTitle, const site::SiteSettings& settings,
    const QUrl& lastLoginPage, const site::Passwords& passwords, QWidget* parent)
    : QDialog(parent)
    , m_rules(settings.rules)
{
    setObjectName(QStringLiteral("siteOptionsDialog"));
    setWindowTitle(QStringLiteral("网站设置 · %1").arg(siteTitle));
    setMinimumWidth(460);
    // Its fields scroll where the screen is too small for them all (a large scale).
    auto* fields = new QWidget;
    auto* layout = new QVBoxLayout(fields);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("siteOptionsFields"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(scroll, 1);

    m_ownLogin = new QCheckBox(QStringLiteral("使用单独的登录(&L)"), this);
    m_ownLogin->setObjectName(QStringLiteral("chkOwnLogin"));
    m_ownLogin->setAccessibleName(QStringLiteral("使用单独的登录"));
    // The box is checked when the site already has a login. edit() compares ownLogin() with the
    // same test to tell whether it changed.
    m_ownLogin->setChecked(!settings.login.isEmpty());
    auto* about = new QLabel(QStringLiteral("这个网站的登录（Cookie）与其他网站分开保存，"
                                            "可以在同一个网站上登录第二个账号。\n"
                                            "更改后这个网站的网页重新打开，需要重新登录。"),
        this);
    about->setWordWrap(true);
    m_ownLogin->setToolTip(about->text());
    layout->addWidget(m_ownLogin);
    layout->addWidget(about);
    m_login = new LoginOptionsEditor(settings, lastLoginPage, settings.relogin, this);
    // With no keyring, the editor says so at once. Otherwise an optional probe asks
    // asynchronously, and only an unavailable answer changes anything. The QPointer guards against
    // the editor being gone by the time the answer comes.
    if (!passwords) {
        m_login->setNoKeyring(QStringLiteral("没有可用的密钥环"));
    } else if (passwords.probe) {
        QPointer<LoginOptionsEditor> login(m_login);
        passwords.probe([login](bool available, const QString& reason) {
            if (login && !available)
                login->setNoKeyring(reason);
        });
    }
    layout->addWidget(m_login);
    m_schedule = new ScheduleRulesEditor(settings.rules, this);
    layout->addWidget(m_schedule);
    m_clicking = new ClickOptionsEditor(settings.click, this);
    layout->addWidget(m_clicking);
    scroll->setWidget(fields);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    for (QAbstractButton* button : buttons->buttons())
        button->setAccessibleName(button->text());
    outer->addWidget(buttons);
    // Rules or a login that cannot be used keep the dialog open, saying why; so does a password
    // the keyring did not take.
    connect(
        buttons, &QDialogButtonBox::accepted, this, [this, buttons, passwords, id = settings.id] {
            // When rules() fails, check() is not called, so on that press only the schedule's
            // problem is refreshed.
            const std::optional<refresh::ScheduleRules> edited = m_schedule->rules();
            if (!edited || !m_login->check().isEmpty())
                return;
            // The edited rules are kept before the keyring answer comes, and a failed store leaves
            // the dialog open with them.
            m_rules = *edited;
            const QString password = m_login->password();
            // No keyring write is needed without relogin or with an empty password, so the dialog
            // closes at once.
            if (!m_login->relogin() || password.isEmpty()) {
                accept();
                return;
            }
            // The buttons stay disabled while the store is pending, so neither OK nor Cancel can
            // be pressed again meanwhile.
            buttons->setEnabled(false);
            m_login->showProblem(QStringLiteral("正在把密码保存到密钥环……"));
            QPointer<SiteOptionsDialog> self(this);
            // The callback does nothing if the dialog is gone; buttons is a child of the dialog,
            // so it lives as long as self. m_passwordKept is set before accept() so that edit()'s
            // handler sees it.
            passwords.store(id, password, [self, buttons](bool ok, const QString& reason) {
                if (!self)
                    return;
                buttons->setEnabled(true);
                if (!ok) {
                    self->m_login->showProblem(
                        QStringLiteral("密码没有保存到密钥环：%1").arg(reason));
                    return;
                }
                self->m_passwordKept = true;
                self->accept();
            });
        });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Opened with the focus on its first field, and at a size that shows all of its words.
    m_ownLogin->setFocus();
    fitToText(this, 520, scroll);
}

// These accessors forward to the editors and are meant to be read once the dialog has been
// accepted.
bool SiteOptionsDialog::relogin() const { return m_login->relogin(); }

QString SiteOptionsDialog::loginAddress() const { return m_login->loginAddress(); }

QString SiteOptionsDialog::loginUser() const { return m_login->loginUser(); }

bool SiteOptionsDialog::keepLogin() const { return m_login->keepLogin(); }

std::int32_t SiteOptionsDialog::keepLoginMinutes() const { return m_login->minutes(); }

refresh::ClickOptions SiteOptionsDialog::clickOptions() const { return m_clicking->options(); }

bool SiteOptionsDialog::ownLogin() const { return m_ownLogin->isChecked(); }

// The dialog deletes itself when closed. The session and the sites object are held by QPointer
// because either may be destroyed before OK is pressed.
void SiteOptionsDialog::edit(site::Sites* sites, site::SiteSession* site, QWidget* parent)
{
    auto* dialog = new SiteOptionsDialog(
        site->title(), site->settings(), site->lastLoginPage(), sites->passwords(), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<site::SiteSession> session(site);
    QPointer<site::Sites> all(sites);
    connect(dialog, &QDialog::accepted, dialog, [all, session, dialog] {
        // The site may have gone meanwhile.
        if (!all || !session || all->indexOf(session) < 0)
            return;
        session->setRules(dialog->rules());
        session->setClickOptions(dialog->clickOptions());
        session->setKeepLogin(dialog->keepLogin(), dialog->keepLoginMinutes());
        // Off: its password goes from the keyring; a new one lets the next attempt come.
        const bool wasOn = session->settings().relogin;
        session->setRelogin(dialog->relogin(), dialog->loginAddress(), dialog->loginUser());
        if (wasOn && !dialog->relogin() && all->passwords())
            all->passwords().remove(session->settings().id, [](bool, const QString&) {});
        if (dialog->passwordKept())
            session->passwordChanged();
        // Equal means no change: for example, a checked box with a non-empty login leaves that
        // login alone.
        if (dialog->ownLogin() == !session->login().isEmpty())
            return;
        // Switching on creates a new login; switching off uses an empty one, which means the
        // shared login.
        const QString login = dialog->ownLogin() ? site::Profiles::newLogin() : QString();
        // A refresh under way ends first, and is recorded and reported as every other.
        if (!session->refreshPending()) {
            all->changeLogin(session, login);
            return;
        }
        // The connection is kept in a shared_ptr so the handler can disconnect itself the first
        // time it fires, making it one-shot.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(
            session, &site::SiteSession::refreshFinished, all, [all, session, login, once] {
                disconnect(*once);
                // After the refresh's own handlers, so that nothing of the old page is in use.
                QMetaObject::invokeMethod(
                    all,
                    [all, session, login] {
                        if (session)
                            all->changeLogin(session, login);
                    },
                    Qt::QueuedConnection);
            });
    });
    // open() shows the dialog window-modal and returns at once; the results arrive through the
    // accepted handler.
    dialog->open();
}

} // namespace ui
