/*
 * Edits a site's two login options in a group box. One keeps the login alive at an interval in
 * minutes; the other logs in again with an address, a user name and a password. The constructor
 * fills the widgets from SiteSettings, and toggled connections keep the dependent fields enabled
 * only while their box is ticked. The getters read the values back. check validates the re-login
 * fields and reports the first problem in a red label, with focus on its field. setNoKeyring turns
 * re-login off for good in this editor.
 */
#include "ui/LoginOptionsEditor.h"

#include "site/Relogin.h"
#include "site/SiteSettings.h"
#include "ui/Fields.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ui {

namespace {

    // Adds a labelled line edit to `form`. The caption is passed through withoutAccessKey to
    // become the accessible name.
    QLineEdit* field(const char* name, const QString& caption, QFormLayout* form, QWidget* parent)
    {
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QLatin1String(name));
        edit->setAccessibleName(withoutAccessKey(caption));
        form->addRow(caption, edit);
        return edit;
    }
}

LoginOptionsEditor::LoginOptionsEditor(const site::SiteSettings& settings,
    const QUrl& lastLoginPage, bool passwordKept, QWidget* parent)
    : QGroupBox(QStringLiteral("登录"), parent)
    , m_passwordKept(passwordKept)
{
    setObjectName(QStringLiteral("loginOptions"));
    setAccessibleName(title());
    auto* layout = new QVBoxLayout(this);

    m_keep = optionBox(QStringLiteral("保持登录(&K)"), "chkKeepLogin", settings.keepLogin, this);
    layout->addWidget(m_keep);
    layout->addWidget(
        explanation(QStringLiteral("在两次刷新之间，按下面的间隔在后台重新打开这个网站的"
                                   "刷新网页（不点击，不算刷新），让网站不因长时间没有"
                                   "访问而退出登录；发现已退出登录时马上通知你。"),
            this));
    auto* every = new QFormLayout;
    every->setContentsMargins(20, 0, 0, 0);
    m_minutes = new QSpinBox(this);
    m_minutes->setObjectName(QStringLiteral("spnKeepLoginMinutes"));
    m_minutes->setAccessibleName(QStringLiteral("保持登录间隔"));
    m_minutes->setRange(site::SiteSettings::kKeepLoginMin, site::SiteSettings::kKeepLoginMax);
    m_minutes->setSuffix(QStringLiteral(" 分钟"));
    m_minutes->setValue(settings.keepLoginMinutes);
    // The interval starts disabled when keeping the login is off; the toggled connection below
    // keeps it in step afterwards.
    m_minutes->setEnabled(settings.keepLogin);
    every->addRow(QStringLiteral("保持登录间隔(&J)"), m_minutes);
    layout->addLayout(every);
    connect(m_keep, &QCheckBox::toggled, m_minutes, &QWidget::setEnabled);

    m_relogin = optionBox(QStringLiteral("自动重新登录(&U)"), "chkRelogin", settings.relogin, this);
    layout->addWidget(m_relogin);
    layout->addWidget(
        explanation(QStringLiteral("网站退出登录后，打开登录网址，像人一样输入用户名和"
                                   "密码后登录，然后接着刷新；每小时最多试一次，没有"
                                   "成功或网站要求验证码时等你来登录。密码保存在系统的"
                                   "密钥环里，不写进任何文件。"),
            this));
    auto* form = new QFormLayout;
    form->setContentsMargins(20, 0, 0, 0);
    m_address = field("edtLoginAddress", QStringLiteral("登录网址(&D)"), form, this);
    // A saved address always wins. The last login page fills the field only when no address is
    // saved and that page is a valid URL.
    m_address->setText(settings.loginAddress.isEmpty() && lastLoginPage.isValid()
            ? lastLoginPage.toString()
            : settings.loginAddress);
    m_address->setPlaceholderText(QStringLiteral("例如：https://www.example.com/login"));
    m_user = field("edtLoginUser", QStringLiteral("用户名(&N)"), form, this);
    m_user->setText(settings.loginUser);
    m_password = field("edtLoginPassword", QStringLiteral("密码(&W)"), form, this);
    m_password->setEchoMode(QLineEdit::Password);
    // With a password in the keyring, an empty field means keep that password, and the placeholder
    // says so.
    if (passwordKept)
        m_password->setPlaceholderText(QStringLiteral("已保存在密钥环里；不改就留空"));
    layout->addLayout(form);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("loginProblem"));
    m_problem->setWordWrap(true);
    m_problem->setIndent(20);
    m_problem->setStyleSheet(QStringLiteral("color: #c62828"));
    m_problem->hide();
    layout->addWidget(m_problem);
    const auto follow = [this](bool on) {
        for (QWidget* w : { static_cast<QWidget*>(m_address), static_cast<QWidget*>(m_user),
                 static_cast<QWidget*>(m_password) })
            w->setEnabled(on);
    };
    // toggled fires only on a change, so the starting state is applied here once by hand.
    follow(settings.relogin);
    connect(m_relogin, &QCheckBox::toggled, this, follow);
}

bool LoginOptionsEditor::keepLogin() const { return m_keep->isChecked(); }

std::int32_t LoginOptionsEditor::minutes() const { return m_minutes->value(); }

bool LoginOptionsEditor::relogin() const { return m_relogin->isChecked(); }

QString LoginOptionsEditor::loginAddress() const
{
    // Returns the typed address normalised through QUrl. check parses the same text in strict
    // mode.
    return QUrl(m_address->text().trimmed()).toString();
}

QString LoginOptionsEditor::loginUser() const { return m_user->text().trimmed(); }

QString LoginOptionsEditor::password() const { return m_password->text(); }

void LoginOptionsEditor::showProblem(const QString& problem)
{
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
}

QString LoginOptionsEditor::check()
{
    QString problem;
    QWidget* at = nullptr;
    if (m_relogin->isChecked()) {
        const QString typed = m_address->text().trimmed();
        const QUrl address(typed, QUrl::StrictMode);
        if (typed.isEmpty())
            problem = QStringLiteral("请填写登录网址");
        else if (address.scheme() != QLatin1String("https")
            && address.scheme() != QLatin1String("http"))
            problem = QStringLiteral("登录网址要以 https:// 开头");
        else
            problem = site::Relogin::problemOf(address);
        at = m_address;
        if (problem.isEmpty() && loginUser().isEmpty()) {
            problem = QStringLiteral("请填写用户名");
            at = m_user;
        }
        // An empty password is accepted only when the keyring already holds one.
        if (problem.isEmpty() && password().isEmpty() && !m_passwordKept) {
            problem = QStringLiteral("请填写密码");
            at = m_password;
        }
        // The limit counts UTF-8 bytes, not characters: 400 Chinese characters take 1200 bytes and
        // are refused.
        if (problem.isEmpty() && password().toUtf8().size() > kMaxPasswordBytes) {
            problem = QStringLiteral("密码太长（最多 %1 字节）").arg(kMaxPasswordBytes);
            at = m_password;
        }
    }
    showProblem(problem);
    if (!problem.isEmpty() && at)
        at->setFocus();
    return problem;
}

void LoginOptionsEditor::setNoKeyring(const QString& reason)
{
    // Unticking first emits toggled, which also disables the address, user and password fields
    // through `follow`.
    m_relogin->setChecked(false);
    m_relogin->setEnabled(false);
    showProblem(QStringLiteral("不能自动重新登录：%1").arg(reason));
}

} // namespace ui
