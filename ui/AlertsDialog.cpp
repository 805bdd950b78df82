#include "ui/AlertsDialog.h"

#include "ui/TimeField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ui {

namespace {
    /// A label's caption without its access key: "网址(&U)" -> "网址".
    QString caption(QString label)
    {
        static const QRegularExpression key(QStringLiteral("\\(&.\\)$"));
        return label.remove(key).remove(QLatin1Char('&'));
    }

    template <typename W> W* named(W* widget, const char* name, const QString& label)
    {
        widget->setObjectName(QLatin1String(name));
        widget->setAccessibleName(caption(label));
        return widget;
    }

    /// A field with its label, which carries its access key.
    QLabel* labelFor(QWidget* field, const QString& label)
    {
        auto* shown = new QLabel(label, field->parentWidget());
        shown->setBuddy(field);
        return shown;
    }
}

AlertsDialog::AlertsDialog(const desktop::Alerts::Settings& settings, QWidget* parent)
    : QDialog(parent)
    , m_tester(new desktop::Alerts(this))
{
    setObjectName(QStringLiteral("alertsDialog"));
    setWindowTitle(QStringLiteral("通知到手机"));
    auto* layout = new QVBoxLayout(this);
    auto* about = new QLabel(
        QStringLiteral("网站刷新开始失败和恢复时，把消息发到群机器人或任何接收 JSON 的网址"
                       "（只限 https；http 只限本机）。"),
        this);
    about->setWordWrap(true);
    layout->addWidget(about);
    auto* form = new QFormLayout;
    m_address = named(new QLineEdit(settings.address.toString(), this), "edtAlertAddress",
        QStringLiteral("网址(&U)"));
    m_address->setPlaceholderText(QStringLiteral("https://…"));
    form->addRow(labelFor(m_address, QStringLiteral("网址(&U)")), m_address);
    m_format = named(new QComboBox(this), "alertFormat", QStringLiteral("格式(&F)"));
    m_format->addItem(QStringLiteral("企业微信群机器人"), int(desktop::Alerts::Format::WeCom));
    m_format->addItem(QStringLiteral("钉钉群机器人"), int(desktop::Alerts::Format::DingTalk));
    m_format->addItem(QStringLiteral("飞书群机器人"), int(desktop::Alerts::Format::Feishu));
    m_format->addItem(QStringLiteral("JSON"), int(desktop::Alerts::Format::Json));
    m_format->setCurrentIndex(m_format->findData(int(settings.format)));
    form->addRow(labelFor(m_format, QStringLiteral("格式(&F)")), m_format);
    auto* summaryRow = new QHBoxLayout;
    m_summary = named(new QCheckBox(QStringLiteral("每天汇总一次(&S)"), this), "chkAlertSummary",
        QStringLiteral("每天汇总一次(&S)"));
    m_summary->setChecked(settings.summaryAt.has_value());
    m_summaryAt = named(new TimeField(settings.summaryAt.value_or(QTime(20, 0)), this),
        "alertSummaryAt", QStringLiteral("汇总时间(&M)"));
    m_summaryAt->setEnabled(m_summary->isChecked());
    connect(m_summary, &QCheckBox::toggled, m_summaryAt, &QWidget::setEnabled);
    summaryRow->addWidget(m_summary);
    summaryRow->addSpacing(12);
    summaryRow->addWidget(labelFor(m_summaryAt, QStringLiteral("汇总时间(&M)")));
    summaryRow->addWidget(m_summaryAt);
    summaryRow->addStretch(1);
    form->addRow(QString(), summaryRow);
    m_heartbeat = named(new QLineEdit(settings.heartbeat.toString(), this), "edtHeartbeat",
        QStringLiteral("心跳网址(&H)"));
    m_heartbeat->setPlaceholderText(QStringLiteral("可不填：程序运行时定时访问，停止时由对方提醒"));
    // Its hint shows whole.
    m_heartbeat->setMinimumWidth(
        m_heartbeat->fontMetrics().horizontalAdvance(m_heartbeat->placeholderText())
        + 4 * m_heartbeat->fontMetrics().averageCharWidth());
    form->addRow(labelFor(m_heartbeat, QStringLiteral("心跳网址(&H)")), m_heartbeat);
    m_minutes = named(new QSpinBox(this), "spinHeartbeat", QStringLiteral("心跳间隔(&I)"));
    m_minutes->setRange(1, 1440);
    m_minutes->setSuffix(QStringLiteral(" 分钟"));
    m_minutes->setValue(std::max(1, settings.heartbeatMinutes));
    form->addRow(labelFor(m_minutes, QStringLiteral("心跳间隔(&I)")), m_minutes);
    layout->addLayout(form);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("alertProblem"));
    m_problem->setStyleSheet(QStringLiteral("color: #c62828"));
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);

    auto* testRow = new QHBoxLayout;
    auto* test = named(new QPushButton(QStringLiteral("发送测试(&T)"), this), "btnAlertTest",
        QStringLiteral("发送测试(&T)"));
    m_answer = new QLabel(this);
    m_answer->setObjectName(QStringLiteral("alertAnswer"));
    m_answer->setAccessibleName(QStringLiteral("测试结果"));
    m_answer->setWordWrap(true);
    m_answer->setTextFormat(Qt::PlainText);
    m_answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    testRow->addWidget(test);
    testRow->addWidget(m_answer, 1);
    layout->addLayout(testRow);
    connect(test, &QPushButton::clicked, this, [this] {
        const auto edited = this->settings();
        if (!edited)
            return;
        m_tester->setSettings({ edited->address, edited->format, std::nullopt, QUrl(), 0 });
        showAnswer(QStringLiteral("正在发送…"), QString());
        // Only the last test's answer is shown.
        const int asked = ++m_tests;
        m_tester->sendTest([this, asked](const desktop::Alerts::Answer& answer) {
            if (asked != m_tests)
                return;
            showAnswer(answer.ok ? QStringLiteral("发送成功")
                                 : QStringLiteral("发送失败：%1").arg(answer.words),
                answer.raw);
        });
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定(&O)"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消(&C)"));
    for (QAbstractButton* button : buttons->buttons())
        button->setAccessibleName(caption(button->text()));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (this->settings())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Wide enough for the address and the lines of text; tall enough for all of them.
    setMinimumWidth(std::max(480, fontMetrics().averageCharWidth() * 60));
    adjustSize();
}

// The answer in words, and as it came in the line's tooltip (plain text, never as markup).
void AlertsDialog::showAnswer(const QString& words, const QString& raw)
{
    m_answer->setText(words);
    const QString tip = raw.isEmpty()
        ? QString()
        : QStringLiteral("<p style='white-space:pre-wrap'>%1</p>")
              .arg(QStringLiteral("对方的回应：\n%1").arg(raw).toHtmlEscaped());
    m_answer->setToolTip(tip);
    m_answer->setAccessibleDescription(raw);
}

std::optional<desktop::Alerts::Settings> AlertsDialog::settings()
{
    desktop::Alerts::Settings settings;
    const QString address = m_address->text().trimmed();
    const QString heartbeat = m_heartbeat->text().trimmed();
    settings.address = QUrl(address, QUrl::StrictMode);
    settings.format = desktop::Alerts::Format(m_format->currentData().toInt());
    if (m_summary->isChecked())
        settings.summaryAt = m_summaryAt->time();
    settings.heartbeat = QUrl(heartbeat, QUrl::StrictMode);
    settings.heartbeatMinutes = m_minutes->value();
    QString problem;
    if (m_summary->isChecked() && !m_summaryAt->problem().isEmpty())
        problem = QStringLiteral("汇总时间：%1").arg(m_summaryAt->problem());
    else if (!address.isEmpty() && !desktop::Alerts::problemOf(settings.address).isEmpty())
        problem = QStringLiteral("网址：%1").arg(desktop::Alerts::problemOf(settings.address));
    else if (!heartbeat.isEmpty() && !desktop::Alerts::problemOf(settings.heartbeat).isEmpty())
        problem
            = QStringLiteral("心跳网址：%1").arg(desktop::Alerts::problemOf(settings.heartbeat));
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        return std::nullopt;
    return settings;
}

} // namespace ui
