#pragma once

#include <QGroupBox>
#include <QUrl>
#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace site {
struct SiteSettings;
}

namespace ui {

/// "登录": how the program keeps a site's login, in the site's options dialog: the visits that
/// keep it alive, and the login again by itself with a name and a password that the person
/// teaches it (the password goes to the desktop's keyring, never to a file).
class LoginOptionsEditor : public QGroupBox {
    Q_OBJECT
public:
    /// `lastLoginPage` fills an empty login address; `passwordKept` says that the keyring holds
    /// the site's password already, so that the field may stay empty.
    LoginOptionsEditor(const site::SiteSettings& settings, const QUrl& lastLoginPage,
        bool passwordKept, QWidget* parent = nullptr);

    bool keepLogin() const;
    std::int32_t minutes() const;
    bool relogin() const;
    QString loginAddress() const;
    QString loginUser() const;
    /// The password typed; empty when the one kept stays.
    QString password() const;
    /// Why what is entered cannot be used, shown beside the fields with the focus on the field;
    /// empty when it can.
    QString check();
    /// Shows `problem` beside the fields (empty: none).
    void showProblem(const QString& problem);
    /// There is no keyring to keep the password in: logging in again by itself is off, and says
    /// why.
    void setNoKeyring(const QString& reason);
    static constexpr int kMaxPasswordBytes = 1024;

private:
    QCheckBox* m_keep;
    QSpinBox* m_minutes;
    QCheckBox* m_relogin;
    QLineEdit* m_address;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLabel* m_problem;
    bool m_passwordKept;
};

} // namespace ui
