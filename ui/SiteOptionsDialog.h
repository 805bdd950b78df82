#pragma once

#include "refresh/ClickOptions.h"
#include "refresh/ScheduleRules.h"
#include "site/Passwords.h"

#include <QDialog>

class QCheckBox;

namespace site {
struct SiteSettings;
class SiteSession;
class Sites;
}

namespace ui {

class ClickOptionsEditor;
class LoginOptionsEditor;
class ScheduleRulesEditor;

/// "网站设置…": a site's own login and how it is kept, its schedule rules and how its button is
/// clicked. It closes with OK only when the rules and the login can be used, and a new password
/// is kept in the keyring, saying why not otherwise; nothing is half applied.
class SiteOptionsDialog : public QDialog {
    Q_OBJECT
public:
    /// The site's password, when one is typed, is kept in `passwords` before the dialog closes;
    /// without a keyring, logging in again by itself is not offered.
    SiteOptionsDialog(const QString& siteTitle, const site::SiteSettings& settings,
        const QUrl& lastLoginPage, const site::Passwords& passwords, QWidget* parent = nullptr);

    /// Opens the dialog for `site`, one of `sites`, and applies what the person chose: the rules
    /// and the click at once; another login once a refresh under way has ended.
    static void edit(site::Sites* sites, site::SiteSession* site, QWidget* parent);

    /// What the person chose; the rules as they were checked when OK was pressed.
    refresh::ScheduleRules rules() const { return m_rules; }
    refresh::ClickOptions clickOptions() const;
    bool ownLogin() const;
    bool keepLogin() const;
    std::int32_t keepLoginMinutes() const;
    bool relogin() const;
    QString loginAddress() const;
    QString loginUser() const;
    /// Whether a new password was kept in the keyring.
    bool passwordKept() const { return m_passwordKept; }

private:
    QCheckBox* m_ownLogin;
    LoginOptionsEditor* m_login;
    ScheduleRulesEditor* m_schedule;
    ClickOptionsEditor* m_clicking;
    refresh::ScheduleRules m_rules;
    bool m_passwordKept = false;
};

} // namespace ui
