/*
 * Builds the channel editor: a kind box, a form rebuilt from the kind's field list on each switch,
 * a red problem line and a test row. Values typed for one kind are stored per kind, so switching
 * back restores them and they never go with another kind. channel() collects the form through
 * edited(), keeps only the kind's own non-empty fields, settles whether secrets kept in the
 * keyring still stand, and shows the channel's problem. OK and the test button both go through
 * channel(), so neither acts on an unusable channel. TestAnswer sends the tests and drops every
 * answer but the newest.
 */
#include "ui/ChannelDialog.h"

#include "ui/Fields.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

void TestAnswer::send(const desktop::Channel& channel)
{
    show(QStringLiteral("正在发送…"), QString());
    // Each send takes a new number. An answer that arrives after a later send finds m_asked
    // changed and is dropped, so a slow reply never replaces a newer one.
    const int asked = ++m_asked;
    m_sender->sendTest(channel, [this, asked](const desktop::Alerts::Answer& answer) {
        if (asked != m_asked)
            return;
        show(answer.ok ? QStringLiteral("发送成功")
                       : QStringLiteral("发送失败：%1").arg(answer.words),
            answer.raw);
    });
}

QLabel* TestAnswer::makeLabel(QWidget* parent)
{
    auto* answer = new QLabel(parent);
    answer->setObjectName(QStringLiteral("alertAnswer"));
    answer->setAccessibleName(QStringLiteral("测试结果"));
    answer->setWordWrap(true);
    answer->setTextFormat(Qt::PlainText);
    answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return answer;
}

// The raw reply is escaped and goes inside a pre-wrap paragraph, so any markup in it shows as text
// and its line breaks are kept. With no raw reply, the tooltip is cleared.
void TestAnswer::show(const QString& words, const QString& raw)
{
    m_answer->setText(words);
    const QString tip = raw.isEmpty()
        ? QString()
        : QStringLiteral("<p style='white-space:pre-wrap'>%1</p>")
              .arg(QStringLiteral("对方的回应：\n%1").arg(raw).toHtmlEscaped());
    m_answer->setToolTip(tip);
    m_answer->setAccessibleDescription(raw);
}

ChannelDialog::ChannelDialog(const desktop::Channel& channel, QWidget* parent)
    : QDialog(parent)
    , m_channel(channel)
    , m_originalKind(channel.kind)
    , m_tester(new desktop::Alerts(this))
{
    setObjectName(QStringLiteral("channelDialog"));
    setWindowTitle(QStringLiteral("通道"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("channelKind"));
    m_kind->setAccessibleName(QStringLiteral("类型"));
    for (int i = 0; i < desktop::Channel::kKinds; ++i)
        m_kind->addItem(desktop::Channel::kindName(desktop::Channel::Kind(i)), i);
    // Each combo item's data is its kind's number, so the current kind is found by its data, not
    // by its position.
    m_kind->setCurrentIndex(m_kind->findData(int(channel.kind)));
    auto* kindLabel = new QLabel(QStringLiteral("类型(&Y)"), this);
    kindLabel->setBuddy(m_kind);
    top->addRow(kindLabel, m_kind);
    layout->addLayout(top);
    m_where = new QLabel(this);
    m_where->setObjectName(QStringLiteral("channelWhere"));
    m_where->setWordWrap(true);
    m_where->setTextFormat(Qt::PlainText);
    m_where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_where);
    m_form = new QFormLayout;
    layout->addLayout(m_form);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("channelProblem"));
    m_problem->setStyleSheet(QStringLiteral("color: #c62828"));
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);

    auto* testRow = new QHBoxLayout;
    auto* test = new QPushButton(QStringLiteral("发送测试(&T)"), this);
    test->setObjectName(QStringLiteral("btnAlertTest"));
    test->setAccessibleName(QStringLiteral("发送测试"));
    m_answer = TestAnswer::makeLabel(this);
    testRow->addWidget(test);
    testRow->addWidget(m_answer, 1);
    layout->addLayout(testRow);
    m_test = std::make_unique<TestAnswer>(m_answer, m_tester);
    // The test sends the channel as edited, but only when channel() accepts it; otherwise the
    // reason shows in the problem line and nothing is sent.
    connect(test, &QPushButton::clicked, this, [this] {
        if (const auto edited = this->channel())
            m_test->send(*edited);
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定(&O)"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消(&C)"));
    for (QAbstractButton* button : buttons->buttons())
        button->setAccessibleName(withoutAccessKey(button->text()).remove(QLatin1Char('&')));
    layout->addWidget(buttons);
    // OK closes the dialog only when channel() returns a channel; otherwise the dialog stays open
    // with the problem shown.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (this->channel())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] {
        // What was typed stays with its kind: a key of one service is never sent to another.
        m_typed[int(m_channel.kind)] = edited().fields;
        // The stash above must be taken before this line, while m_channel.kind still names the
        // kind being left.
        m_channel.kind = desktop::Channel::Kind(m_kind->currentData().toInt());
        // A kind that has not been shown before gets an empty map, so its form opens blank.
        m_channel.fields = m_typed.value(int(m_channel.kind));
        showKind(m_channel.kind);
    });
    showKind(channel.kind);
    setMinimumWidth(560);
}

ChannelDialog::~ChannelDialog() = default;

// The kind's fields, filled with what the channel has.
void ChannelDialog::showKind(desktop::Channel::Kind kind)
{
    // removeRow deletes each row's label and input, which leaves the pointers in m_fields
    // dangling, so they are cleared next.
    while (m_form->rowCount() > 0)
        m_form->removeRow(0);
    m_fields.clear();
    m_where->setText(desktop::Channel::whereToGet(kind));
    for (const desktop::Channel::Field& field : desktop::Channel::fieldsOf(kind)) {
        QWidget* input = nullptr;
        const QString value = m_channel.fields.value(field.name);
        if (!field.choices.isEmpty()) {
            auto* box = new QComboBox(this);
            for (const auto& [choice, words] : field.choices)
                box->addItem(words, choice);
            // A stored value that is not among the choices makes findData return -1, and the first
            // choice is selected instead.
            box->setCurrentIndex(std::max(0, box->findData(value)));
            input = box;
        } else {
            auto* line = new QLineEdit(value, this);
            line->setPlaceholderText(field.hint);
            if (field.secret) // shown as dots; what is in it never leaves the dialog but to its
                              // place
                line->setEchoMode(QLineEdit::PasswordEchoOnEdit);
            input = line;
        }
        input->setObjectName(QStringLiteral("channel_%1").arg(field.name));
        input->setAccessibleName(withoutAccessKey(field.caption));
        auto* label = new QLabel(field.caption, this);
        label->setBuddy(input);
        m_form->addRow(label, input);
        m_fields.insert(field.name, input);
    }
    // An e-mail server's port follows its encryption while it is one of the usual ones.
    auto* port = qobject_cast<QLineEdit*>(m_fields.value(QStringLiteral("port")));
    auto* security = qobject_cast<QComboBox*>(m_fields.value(QStringLiteral("security")));
    // Only a kind whose fields include both a "port" line and a "security" box gets this link.
    if (port && security) {
        const auto usual = [security] {
            const QString chosen = security->currentData().toString();
            // "starttls" gives 587, "none" gives 25, and any other choice gives 465.
            return chosen == QLatin1String("starttls") ? QStringLiteral("587")
                : chosen == QLatin1String("none")      ? QStringLiteral("25")
                                                       : QStringLiteral("465");
        };
        if (port->text().isEmpty())
            port->setText(usual());
        connect(security, &QComboBox::currentIndexChanged, port, [port, usual] {
            // Only an empty port or one of the three usual ones is replaced. A port typed by hand,
            // such as 2525, stays when the encryption changes.
            if (QStringList {
                    QString(), QStringLiteral("465"), QStringLiteral("587"), QStringLiteral("25") }
                    .contains(port->text().trimmed()))
                port->setText(usual());
        });
    }
    m_problem->hide();
    // The number of rows changes with the kind, so the dialog is resized to fit them.
    adjustSize();
}

// Starts from m_channel, so values of fields the form does not show stay in the map. Text lines
// are trimmed, and boxes give their choice's data.
desktop::Channel ChannelDialog::edited() const
{
    desktop::Channel channel = m_channel;
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it) {
        if (auto* line = qobject_cast<QLineEdit*>(it.value()))
            channel.fields.insert(it.key(), line->text().trimmed());
        else if (auto* box = qobject_cast<QComboBox*>(it.value()))
            channel.fields.insert(it.key(), box->currentData().toString());
    }
    return channel;
}

std::optional<desktop::Channel> ChannelDialog::channel()
{
    desktop::Channel channel = edited();
    // Only the kind's own fields go with it.
    QMap<QString, QString> own;
    // An empty value is left out, so a field that was cleared counts as absent.
    for (const desktop::Channel::Field& field : desktop::Channel::fieldsOf(channel.kind))
        if (!channel.fields.value(field.name).isEmpty())
            own.insert(field.name, channel.fields.value(field.name));
    channel.fields = own;
    // A channel whose secrets are still in the keyring takes new ones when they are typed, and
    // is kept as it is otherwise.
    // Secrets that wait in the keyring are of the kind the channel had.
    if (channel.kind != m_originalKind)
        channel.secretsAway = false;
    // secretsAway stays true only while channel.value is empty for every secret field of the kind.
    // Typing any secret makes the form's values the ones that count.
    if (channel.secretsAway) {
        const auto& fields = desktop::Channel::fieldsOf(channel.kind);
        channel.secretsAway
            = std::none_of(fields.begin(), fields.end(), [&](const desktop::Channel::Field& field) {
                  return field.secret && !channel.value(field.name).isEmpty();
              });
    }
    // While secrets stay in the keyring, problem() is not asked, and the channel is accepted as it
    // is.
    const QString problem = channel.secretsAway ? QString() : channel.problem();
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        return std::nullopt;
    return channel;
}

} // namespace ui
