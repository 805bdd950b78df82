/*
 * Builds a dialog that edits a copy of the alert settings: a checkable list of channels with add,
 * edit, remove and test buttons, the failure count and reminder spinboxes, quiet hours, a daily
 * summary time and a heartbeat address with its interval. Channel edits go straight into
 * m_channels, and showChannels rebuilds the list from that vector each time. The other fields are
 * read only when settings() runs, which checks them, shows the first problem in a red label and
 * returns nothing while any problem remains. OK accepts only when settings() succeeds, and test
 * sends go through a TestAnswer built on the dialog's own Alerts object.
 */
#include "ui/AlertsDialog.h"

#include "ui/ChannelDialog.h"
#include "ui/TimeField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QUuid>
#include <QVBoxLayout>

namespace ui {

namespace {
    /// A label's caption without its access key: "网址(&U)" -> "网址".
    QString caption(QString label)
    {
        // Matches a trailing "(&X)" with one character after the '&'; any '&' left after that goes
        // too, so "添加通道…(&A)" becomes "添加通道…".
        static const QRegularExpression key(QStringLiteral("\\(&.\\)$"));
        return label.remove(key).remove(QLatin1Char('&'));
    }

    // Returns the widget it was given, so it can wrap a new expression inline; the accessible name
    // drops the access key.
    template <typename W> W* named(W* widget, const char* name, const QString& label)
    {
        widget->setObjectName(QLatin1String(name));
        widget->setAccessibleName(caption(label));
        return widget;
    }

    /// A field with its label, which carries its access key.
    QLabel* labelFor(QWidget* field, const QString& label)
    {
        // Parented to the field's parent, so the field must already have one; every field here is
        // created with this as parent.
        auto* shown = new QLabel(label, field->parentWidget());
        shown->setBuddy(field);
        return shown;
    }
}

// m_channels is a working copy of the given channels; m_tester is owned by the dialog through Qt's
// parent link.
AlertsDialog::AlertsDialog(const desktop::Alerts::Settings& settings, QWidget* parent)
    : QDialog(parent)
    , m_channels(settings.channels)
    , m_tester(new desktop::Alerts(this))
{
    setObjectName(QStringLiteral("alertsDialog"));
    setWindowTitle(QStringLiteral("通知到手机"));
    auto* layout = new QVBoxLayout(this);
    auto* about = new QLabel(
        QStringLiteral("刷新开始失败和恢复时，发消息到每个打勾的通道：微信（Server酱、PushPlus）、"
                       "Bark、ntfy、Telegram、电子邮件或群机器人。"),
        this);
    about->setWordWrap(true);
    layout->addWidget(about);

    auto* channelsLabel = new QLabel(QStringLiteral("通道(&L)"), this);
    m_list = named(new QListWidget(this), "lstChannels", QStringLiteral("通道(&L)"));
    channelsLabel->setBuddy(m_list);
    // At least four text lines high even with no channels.
    m_list->setMinimumHeight(fontMetrics().height() * 4);
    // As tall as its channels, not the list's own 192 px: the dialog fits a small screen.
    m_list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    layout->addWidget(channelsLabel);
    layout->addWidget(m_list);
    auto* channelButtons = new QHBoxLayout;
    auto* add = named(new QPushButton(QStringLiteral("添加通道…(&A)"), this), "btnChannelAdd",
        QStringLiteral("添加通道…(&A)"));
    m_editButton = named(new QPushButton(QStringLiteral("编辑…(&E)"), this), "btnChannelEdit",
        QStringLiteral("编辑…(&E)"));
    m_removeButton = named(new QPushButton(QStringLiteral("删除(&D)"), this), "btnChannelRemove",
        QStringLiteral("删除(&D)"));
    m_testButton = named(new QPushButton(QStringLiteral("发送测试(&T)"), this), "btnAlertTest",
        QStringLiteral("发送测试(&T)"));
    m_testButton->setToolTip(QStringLiteral("发一条测试消息到选中的通道"));
    for (QPushButton* button : { add, m_editButton, m_removeButton, m_testButton })
        channelButtons->addWidget(button);
    m_answer = TestAnswer::makeLabel(this);
    channelButtons->addWidget(m_answer, 1);
    layout->addLayout(channelButtons);
    // Built only after both m_answer and m_tester exist, since it is given both.
    m_test = std::make_unique<TestAnswer>(m_answer, m_tester);

    // Row -1 tells edit() to add a new channel.
    connect(add, &QPushButton::clicked, this, [this] { edit(-1); });
    connect(m_editButton, &QPushButton::clicked, this, [this] { edit(selected()); });
    connect(m_list, &QListWidget::itemActivated, this, [this] { edit(selected()); });
    // selected() gives -1 for no valid row, making this a no-op; after the erase, showChannels
    // keeps the current row within the shorter list.
    connect(m_removeButton, &QPushButton::clicked, this, [this] {
        const int row = selected();
        if (row < 0)
            return;
        m_channels.erase(m_channels.begin() + row);
        showChannels();
    });
    connect(m_testButton, &QPushButton::clicked, this, [this] {
        const int row = selected();
        if (row >= 0)
            m_test->send(m_channels[std::size_t(row)]);
    });
    // Fires when a check box is toggled; the range check skips any item that does not match a
    // channel, and showChannels blocks this signal while it rebuilds.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = m_list->row(item);
        if (row >= 0 && row < int(m_channels.size()))
            m_channels[std::size_t(row)].on = item->checkState() == Qt::Checked;
    });
    // Edit, remove and test need one valid selected row.
    connect(m_list, &QListWidget::currentRowChanged, this, [this] {
        const bool one = selected() >= 0;
        m_editButton->setEnabled(one);
        m_removeButton->setEnabled(one);
        m_testButton->setEnabled(one);
    });

    auto* timingForm = new QFormLayout;
    m_after = named(new QSpinBox(this), "spnAlertAfter", QStringLiteral("失败几次后才提醒(&F)"));
    m_after->setRange(1, 10);
    m_after->setSuffix(QStringLiteral(" 次"));
    // Stored values outside 1 to 10 are clamped to the range shown.
    m_after->setValue(std::clamp(settings.timing.failuresBefore, 1, 10));
    auto* afterRow = new QHBoxLayout;
    afterRow->addWidget(m_after);
    m_remind = named(
        new QSpinBox(this), "spnAlertRemind", QStringLiteral("仍然失败时每 N 小时再提醒一次(&R)"));
    m_remind->setRange(0, 24);
    // At 0 the box shows "不再提醒" in place of "0 小时".
    m_remind->setSpecialValueText(QStringLiteral("不再提醒"));
    m_remind->setSuffix(QStringLiteral(" 小时"));
    m_remind->setValue(std::clamp(settings.timing.remindHours, 0, 24));
    afterRow->addSpacing(12);
    afterRow->addWidget(labelFor(m_remind, QStringLiteral("仍然失败时每 N 小时再提醒一次(&R)")));
    afterRow->addWidget(m_remind);
    afterRow->addStretch(1);
    timingForm->addRow(labelFor(m_after, QStringLiteral("失败几次后才提醒(&F)")), afterRow);
    auto* quietRow = new QHBoxLayout;
    m_quiet = named(new QCheckBox(QStringLiteral("安静时段(&Q)"), this), "chkAlertQuiet",
        QStringLiteral("安静时段(&Q)"));
    m_quiet->setChecked(settings.timing.quiet.has_value());
    m_quietFrom = named(
        new TimeField(settings.timing.quiet ? settings.timing.quiet->first : QTime(23, 0), this),
        "alertQuietFrom", QStringLiteral("开始(&B)"));
    m_quietTo = named(
        new TimeField(settings.timing.quiet ? settings.timing.quiet->second : QTime(7, 30), this),
        "alertQuietTo", QStringLiteral("结束(&N)"));
    for (TimeField* field : { m_quietFrom, m_quietTo }) {
        field->setEnabled(m_quiet->isChecked());
        // Keeps both time fields enabled exactly while quiet hours are checked.
        connect(m_quiet, &QCheckBox::toggled, field, &QWidget::setEnabled);
    }
    quietRow->addWidget(m_quiet);
    quietRow->addSpacing(12);
    quietRow->addWidget(labelFor(m_quietFrom, QStringLiteral("开始(&B)")));
    quietRow->addWidget(m_quietFrom);
    quietRow->addWidget(labelFor(m_quietTo, QStringLiteral("结束(&N)")));
    quietRow->addWidget(m_quietTo);
    quietRow->addStretch(1);
    timingForm->addRow(quietRow);
    m_quiet->setToolTip(
        QStringLiteral("安静时段里的消息等到结束时一起发出；其间失败后又恢复的网站只告诉恢复。"));
    layout->addLayout(timingForm);

    auto* form = new QFormLayout;
    auto* summaryRow = new QHBoxLayout;
    m_summary = named(new QCheckBox(QStringLiteral("每天汇总一次(&S)"), this), "chkAlertSummary",
        QStringLiteral("每天汇总一次(&S)"));
    m_summary->setChecked(settings.summaryAt.has_value());
    // With no summary time stored the field starts at 20:00, disabled until the box is checked.
    m_summaryAt = named(new TimeField(settings.summaryAt.value_or(QTime(20, 0)), this),
        "alertSummaryAt", QStringLiteral("汇总时间(&M)"));
    m_summaryAt->setEnabled(m_summary->isChecked());
    connect(m_summary, &QCheckBox::toggled, m_summaryAt, &QWidget::setEnabled);
    summaryRow->addWidget(m_summary);
    summaryRow->addSpacing(12);
    summaryRow->addWidget(labelFor(m_summaryAt, QStringLiteral("汇总时间(&M)")));
    summaryRow->addWidget(m_summaryAt);
    summaryRow->addStretch(1);
    form->addRow(summaryRow);
    m_heartbeat = named(new QLineEdit(settings.heartbeat.toString(), this), "edtHeartbeat",
        QStringLiteral("心跳网址(&H)"));
    m_heartbeat->setPlaceholderText(QStringLiteral("可不填：程序运行时定时访问，停止时由对方提醒"));
    m_heartbeat->setToolTip(
        QStringLiteral("程序运行时每隔“心跳间隔”访问一次这个网址（如 healthchecks.io 给的网址）；"
                       "电脑关机、睡眠或程序停了，访问就停了，由那个服务提醒你。"));
    // Its hint shows whole.
    m_heartbeat->setMinimumWidth(
        m_heartbeat->fontMetrics().horizontalAdvance(m_heartbeat->placeholderText())
        + 4 * m_heartbeat->fontMetrics().averageCharWidth());
    auto* heartbeatRow = new QHBoxLayout;
    heartbeatRow->addWidget(m_heartbeat, 1);
    m_minutes = named(new QSpinBox(this), "spinHeartbeat", QStringLiteral("心跳间隔(&I)"));
    m_minutes->setRange(1, 1440);
    m_minutes->setSuffix(QStringLiteral(" 分钟"));
    // A stored interval below 1 becomes 1, the spinbox's lowest value.
    m_minutes->setValue(std::max(1, settings.heartbeatMinutes));
    heartbeatRow->addWidget(labelFor(m_minutes, QStringLiteral("心跳间隔(&I)")));
    heartbeatRow->addWidget(m_minutes);
    form->addRow(labelFor(m_heartbeat, QStringLiteral("心跳网址(&H)")), heartbeatRow);
    layout->addLayout(form);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("alertProblem"));
    m_problem->setStyleSheet(QStringLiteral("color: #c62828"));
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定(&O)"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消(&C)"));
    for (QAbstractButton* button : buttons->buttons())
        button->setAccessibleName(caption(button->text()));
    layout->addWidget(buttons);
    // OK accepts only when settings() finds no problem; otherwise the dialog stays open with the
    // problem shown.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (this->settings())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Fills the list and sets the three buttons' enabled state before the dialog is first shown.
    showChannels();
    // Wide enough for the address and the lines of text; tall enough for all of them.
    setMinimumWidth(600);
    resize(sizeHint().expandedTo(minimumSizeHint()));
}

AlertsDialog::~AlertsDialog() = default;

// -1 when no row is current, or when the list and m_channels are out of step.
int AlertsDialog::selected() const
{
    const int row = m_list->currentRow();
    return row >= 0 && row < int(m_channels.size()) ? row : -1;
}

void AlertsDialog::showChannels()
{
    // Blocks itemChanged and currentRowChanged while the list is rebuilt, which is why the
    // buttons' state is set by hand below.
    const QSignalBlocker quiet(m_list);
    const int row = m_list->currentRow();
    m_list->clear();
    for (const desktop::Channel& channel : m_channels) {
        auto* item = new QListWidgetItem(channel.label(), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(channel.on ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(QStringLiteral("去掉勾：暂时不发到这个通道"));
    }
    // Keeps the earlier row, clamped: with 3 channels and row 2 removed, 2 items remain and row 1
    // becomes current; with no row before, row 0; with an empty list, min(0, -1) leaves no row.
    m_list->setCurrentRow(std::min(std::max(row, 0), m_list->count() - 1));
    const bool one = selected() >= 0;
    m_editButton->setEnabled(one);
    m_removeButton->setEnabled(one);
    m_testButton->setEnabled(one);
}

// A channel edited, or a new one (row -1) added, once its dialog is accepted.
void AlertsDialog::edit(int row)
{
    desktop::Channel channel;
    if (row >= 0)
        channel = m_channels[std::size_t(row)];
    else
        channel.kind = desktop::Channel::Kind::ServerChan;
    ChannelDialog dialog(channel, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::optional<desktop::Channel> edited = dialog.channel();
    // An accepted dialog can still yield no channel; then nothing changes.
    if (!edited)
        return;
    if (row >= 0) {
        m_channels[std::size_t(row)] = *edited;
    } else {
        desktop::Channel added = *edited;
        // An id no channel had before, kept for good: the keyring keeps its secrets under it, and
        // a message still being tried for a channel removed never goes to this one.
        added.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_channels.push_back(added);
        // The new channel's row, so the selection lands on it after the rebuild.
        row = int(m_channels.size()) - 1;
    }
    showChannels();
    // Not blocked, so currentRowChanged runs and updates the buttons.
    m_list->setCurrentRow(row);
}

std::optional<desktop::Alerts::Settings> AlertsDialog::settings()
{
    desktop::Alerts::Settings settings;
    settings.channels = m_channels;
    // Trimmed; an empty address means no heartbeat and skips the address check below.
    const QString heartbeat = m_heartbeat->text().trimmed();
    if (m_summary->isChecked())
        settings.summaryAt = m_summaryAt->time();
    // StrictMode makes a malformed address invalid instead of repaired, so addressProblem sees it
    // as typed.
    settings.heartbeat = QUrl(heartbeat, QUrl::StrictMode);
    settings.heartbeatMinutes = m_minutes->value();
    settings.timing.failuresBefore = m_after->value();
    settings.timing.remindHours = m_remind->value();
    if (m_quiet->isChecked())
        settings.timing.quiet = std::make_pair(m_quietFrom->time(), m_quietTo->time());
    // Checks run in order and only the first problem is kept: with quiet hours from 23:00 to 23:00
    // and a bad summary time, only the quiet-hours message shows.
    QString problem;
    if (m_quiet->isChecked() && !m_quietFrom->problem().isEmpty())
        problem = QStringLiteral("安静时段开始：%1").arg(m_quietFrom->problem());
    else if (m_quiet->isChecked() && !m_quietTo->problem().isEmpty())
        problem = QStringLiteral("安静时段结束：%1").arg(m_quietTo->problem());
    else if (m_quiet->isChecked() && m_quietFrom->time() == m_quietTo->time())
        problem = QStringLiteral("安静时段：开始和结束不能相同");
    else if (m_summary->isChecked() && !m_summaryAt->problem().isEmpty())
        problem = QStringLiteral("汇总时间：%1").arg(m_summaryAt->problem());
    else if (!heartbeat.isEmpty() && !desktop::addressProblem(settings.heartbeat).isEmpty())
        problem = QStringLiteral("心跳网址：%1").arg(desktop::addressProblem(settings.heartbeat));
    // A channel whose secrets the keyring has not given yet is kept as it is.
    for (const desktop::Channel& channel : m_channels)
        if (problem.isEmpty() && !channel.secretsAway && !channel.problem().isEmpty())
            problem = QStringLiteral("%1 · %2").arg(channel.label(), channel.problem());
    // An empty problem clears and hides the label, so an earlier message goes away once fixed.
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        return std::nullopt;
    return settings;
}

} // namespace ui
