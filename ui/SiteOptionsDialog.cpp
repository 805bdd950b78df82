#include "ui/SiteOptionsDialog.h"

#include "ui/ClickOptionsEditor.h"
#include "ui/FitToText.h"
#include "ui/ScheduleRulesEditor.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ui {

SiteOptionsDialog::SiteOptionsDialog(const QString& siteTitle, const refresh::ScheduleRules& rules,
    const refresh::ClickOptions& click, bool ownLogin, QWidget* parent)
    : QDialog(parent)
    , m_rules(rules)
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
    m_ownLogin->setChecked(ownLogin);
    auto* about = new QLabel(QStringLiteral("这个网站的登录（Cookie）与其他网站分开保存，"
                                            "可以在同一个网站上登录第二个账号。\n"
                                            "更改后这个网站的网页重新打开，需要重新登录。"),
        this);
    about->setWordWrap(true);
    m_ownLogin->setToolTip(about->text());
    layout->addWidget(m_ownLogin);
    layout->addWidget(about);
    m_schedule = new ScheduleRulesEditor(rules, this);
    layout->addWidget(m_schedule);
    m_clicking = new ClickOptionsEditor(click, this);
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

refresh::ClickOptions SiteOptionsDialog::clickOptions() const { return m_clicking->options(); }

bool SiteOptionsDialog::ownLogin() const { return m_ownLogin->isChecked(); }

} // namespace ui
