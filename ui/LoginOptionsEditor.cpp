#include "ui/LoginOptionsEditor.h"

#include "site/SiteSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ui {

LoginOptionsEditor::LoginOptionsEditor(bool keepLogin, std::int32_t minutes, QWidget* parent)
    : QGroupBox(QStringLiteral("登录"), parent)
{
    setObjectName(QStringLiteral("loginOptions"));
    setAccessibleName(title());
    auto* layout = new QVBoxLayout(this);

    m_keep = new QCheckBox(QStringLiteral("保持登录(&K)"), this);
    m_keep->setObjectName(QStringLiteral("chkKeepLogin"));
    m_keep->setAccessibleName(QStringLiteral("保持登录"));
    m_keep->setChecked(keepLogin);
    layout->addWidget(m_keep);
    auto* about = new QLabel(QStringLiteral("在两次刷新之间，按下面的间隔在后台重新打开这个网站的"
                                            "刷新网页（不点击，不算刷新），让网站不因长时间没有"
                                            "访问而退出登录；发现已退出登录时马上通知你。"),
        this);
    about->setWordWrap(true);
    about->setIndent(20);
    layout->addWidget(about);

    auto* row = new QFormLayout;
    row->setContentsMargins(20, 0, 0, 0);
    m_minutes = new QSpinBox(this);
    m_minutes->setObjectName(QStringLiteral("spnKeepLoginMinutes"));
    m_minutes->setAccessibleName(QStringLiteral("保持登录间隔"));
    m_minutes->setRange(site::SiteSettings::kKeepLoginMin, site::SiteSettings::kKeepLoginMax);
    m_minutes->setSuffix(QStringLiteral(" 分钟"));
    m_minutes->setValue(minutes);
    m_minutes->setEnabled(keepLogin);
    row->addRow(QStringLiteral("保持登录间隔(&J)"), m_minutes);
    layout->addLayout(row);
    connect(m_keep, &QCheckBox::toggled, m_minutes, &QWidget::setEnabled);
}

bool LoginOptionsEditor::keepLogin() const { return m_keep->isChecked(); }

std::int32_t LoginOptionsEditor::minutes() const { return m_minutes->value(); }

} // namespace ui
