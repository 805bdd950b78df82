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

SiteOptionsDialog::SiteOptionsDialog(
    const QString& siteTitle, const site::SiteSettings& settings, QWidget* parent)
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
    m_ownLogin->setChecked(!settings.login.isEmpty());
    auto* about = new QLabel(QStringLiteral("这个网站的登录（Cookie）与其他网站分开保存，"
                                            "可以在同一个网站上登录第二个账号。\n"
                                            "更改后这个网站的网页重新打开，需要重新登录。"),
        this);
    about->setWordWrap(true);
    m_ownLogin->setToolTip(about->text());
    layout->addWidget(m_ownLogin);
    layout->addWidget(about);
    m_login = new LoginOptionsEditor(settings.keepLogin, settings.keepLoginMinutes, this);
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
    // Rules that cannot be used keep the dialog open, saying why.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (const std::optional<refresh::ScheduleRules> edited = m_schedule->rules()) {
            m_rules = *edited;
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Opened with the focus on its first field, and at a size that shows all of its words.
    m_ownLogin->setFocus();
    fitToText(this, 520, scroll);
}

bool SiteOptionsDialog::keepLogin() const { return m_login->keepLogin(); }

std::int32_t SiteOptionsDialog::keepLoginMinutes() const { return m_login->minutes(); }

refresh::ClickOptions SiteOptionsDialog::clickOptions() const { return m_clicking->options(); }

bool SiteOptionsDialog::ownLogin() const { return m_ownLogin->isChecked(); }

void SiteOptionsDialog::edit(site::Sites* sites, site::SiteSession* site, QWidget* parent)
{
    auto* dialog = new SiteOptionsDialog(site->title(), site->settings(), parent);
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
        if (dialog->ownLogin() == !session->login().isEmpty())
            return;
        const QString login = dialog->ownLogin() ? site::Profiles::newLogin() : QString();
        // A refresh under way ends first, and is recorded and reported as every other.
        if (!session->refreshPending()) {
            all->changeLogin(session, login);
            return;
        }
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
    dialog->open();
}

} // namespace ui
