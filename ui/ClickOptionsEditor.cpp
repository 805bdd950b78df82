/*
 * A group box shows a site's click options as two check boxes and a success-text line, and
 * options() reads them back. The success text can be edited only while confirmation is checked,
 * because the box's toggled signal drives the line's enabled state.
 */
#include "ui/ClickOptionsEditor.h"

#include "ui/Fields.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ui {

namespace {
}

ClickOptionsEditor::ClickOptionsEditor(const refresh::ClickOptions& options, QWidget* parent)
    : QGroupBox(QStringLiteral("刷新方式"), parent)
{
    setObjectName(QStringLiteral("clickOptions"));
    setAccessibleName(title());
    auto* layout = new QVBoxLayout(this);

    m_confirm = optionBox(QStringLiteral("确认刷新生效(&C)"), "chkConfirm", options.confirm, this);
    layout->addWidget(m_confirm);
    layout->addWidget(
        explanation(QStringLiteral("点击后 5 秒内网页有回应（请求得到网站的回答、打开新网页或"
                                   "内容改变）才算刷新成功；按钮点了但网站没有回应（连不上、"
                                   "出错）算失败。填写了成功标志时，要等这段文字出现。"),
            this));
    auto* textRow = new QFormLayout;
    textRow->setContentsMargins(20, 0, 0, 0);
    m_successText = new QLineEdit(QString::fromStdU16String(options.successText), this);
    m_successText->setObjectName(QStringLiteral("edtSuccessText"));
    m_successText->setAccessibleName(QStringLiteral("成功标志"));
    m_successText->setPlaceholderText(QStringLiteral("例如：刷新成功（可不填）"));
    // Nothing beyond kMaxSuccessText (100) characters can be typed or pasted into the line.
    m_successText->setMaxLength(kMaxSuccessText);
    // The starting state has to be set here, because toggled fires only on later changes.
    m_successText->setEnabled(options.confirm);
    textRow->addRow(QStringLiteral("成功标志(&G)"), m_successText);
    layout->addLayout(textRow);
    connect(m_confirm, &QCheckBox::toggled, m_successText, &QWidget::setEnabled);

    m_mouse = optionBox(QStringLiteral("模拟鼠标点击(&M)"), "chkMouse", options.mouse, this);
    layout->addWidget(m_mouse);
    layout->addWidget(
        explanation(QStringLiteral("用鼠标的按下和松开点击按钮，像人点的一样；"
                                   "给不理会脚本点击的网站用。按钮被别的内容挡住时不点击。"),
            this));
}

refresh::ClickOptions ClickOptionsEditor::options() const
{
    refresh::ClickOptions options;
    options.confirm = m_confirm->isChecked();
    // The text is trimmed, so a line of only spaces counts as no success text. The text is kept
    // even when confirmation is off.
    options.successText = m_successText->text().trimmed().toStdU16String();
    options.mouse = m_mouse->isChecked();
    return options;
}

} // namespace ui
