#include "ui/ClickOptionsEditor.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ui {

namespace {
    QLabel* explanation(const QString& text, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setWordWrap(true);
        label->setIndent(20);
        return label;
    }
}

ClickOptionsEditor::ClickOptionsEditor(const refresh::ClickOptions& options, QWidget* parent)
    : QGroupBox(QStringLiteral("刷新方式"), parent)
{
    setObjectName(QStringLiteral("clickOptions"));
    setAccessibleName(title());
    auto* layout = new QVBoxLayout(this);

    m_confirm = new QCheckBox(QStringLiteral("确认刷新生效(&C)"), this);
    m_confirm->setObjectName(QStringLiteral("chkConfirm"));
    m_confirm->setAccessibleName(QStringLiteral("确认刷新生效"));
    m_confirm->setChecked(options.confirm);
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
    m_successText->setMaxLength(kMaxSuccessText);
    m_successText->setEnabled(options.confirm);
    textRow->addRow(QStringLiteral("成功标志(&G)"), m_successText);
    layout->addLayout(textRow);
    connect(m_confirm, &QCheckBox::toggled, m_successText, &QWidget::setEnabled);

    m_mouse = new QCheckBox(QStringLiteral("模拟鼠标点击(&M)"), this);
    m_mouse->setObjectName(QStringLiteral("chkMouse"));
    m_mouse->setAccessibleName(QStringLiteral("模拟鼠标点击"));
    m_mouse->setChecked(options.mouse);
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
    options.successText = m_successText->text().trimmed().toStdU16String();
    options.mouse = m_mouse->isChecked();
    return options;
}

} // namespace ui
