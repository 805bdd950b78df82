#include "ui/ScheduleRulesEditor.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimeEdit>

namespace ui {

namespace {
    QTime timeOf(int minutes) { return QTime(minutes / 60, minutes % 60); }
    int minutesOf(const QTime& time) { return time.hour() * 60 + time.minute(); }

    template <typename W> W* named(W* widget, const char* name, const QString& caption)
    {
        widget->setObjectName(QLatin1String(name));
        widget->setAccessibleName(caption);
        return widget;
    }
}

ScheduleRulesEditor::ScheduleRulesEditor(const refresh::ScheduleRules& rules, QWidget* parent)
    : QGroupBox(QStringLiteral("定时"), parent)
{
    setObjectName(QStringLiteral("scheduleRules"));
    setAccessibleName(title());
    auto* form = new QFormLayout(this);

    m_spread = named(new QSpinBox(this), "spinSpread", QStringLiteral("随机浮动"));
    m_spread->setRange(0, refresh::ScheduleRules::kMaxSpreadPercent);
    m_spread->setSuffix(QStringLiteral(" %"));
    m_spread->setValue(rules.spreadPercent);
    m_spread->setToolTip(QStringLiteral("每次的间隔在设定秒数的上下这个比例内随机选取"));
    form->addRow(QStringLiteral("随机浮动(&F)"), m_spread);

    m_limitHours = named(new QCheckBox(QStringLiteral("只在这些时间内刷新(&O)"), this), "chkHours",
        QStringLiteral("只在这些时间内刷新"));
    m_limitHours->setChecked(rules.limitHours);
    m_from
        = named(new QTimeEdit(timeOf(rules.fromMinute), this), "timeFrom", QStringLiteral("开始"));
    m_to = named(new QTimeEdit(timeOf(rules.toMinute), this), "timeTo", QStringLiteral("结束"));
    auto* hours = new QHBoxLayout;
    hours->addWidget(m_limitHours);
    for (QTimeEdit* edit : { m_from, m_to }) {
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        auto* label = new QLabel(edit->accessibleName()
                + (edit == m_from ? QStringLiteral("(&B)") : QStringLiteral("(&E)")),
            this);
        label->setBuddy(edit);
        hours->addWidget(label);
        hours->addWidget(edit);
    }
    hours->addStretch(1);
    form->addRow(hours);

    static const char* const dayNames[7]
        = { "周一", "周二", "周三", "周四", "周五", "周六", "周日" };
    auto* days = new QHBoxLayout;
    for (int i = 0; i < 7; ++i) {
        const QString caption = QString::fromUtf8(dayNames[i]);
        m_days[i] = named(new QCheckBox(caption, this),
            QStringLiteral("chkDay%1").arg(i + 1).toLatin1().constData(), caption);
        m_days[i]->setChecked(rules.days & (1u << i));
        days->addWidget(m_days[i]);
    }
    days->addStretch(1);
    form->addRow(QStringLiteral("星期"), days);

    m_times = named(new QLineEdit(this), "edtTimes", QStringLiteral("每天定时刷新"));
    QStringList times;
    for (int minutes : rules.dailyTimes)
        times << timeOf(minutes).toString(QStringLiteral("HH:mm"));
    m_times->setText(times.join(QLatin1Char(' ')));
    m_times->setPlaceholderText(QStringLiteral("例如 08:30 12:00，最多 12 个"));
    form->addRow(QStringLiteral("每天定时刷新(&T)"), m_times);

    m_cap = named(new QSpinBox(this), "spinCap", QStringLiteral("每天最多刷新"));
    m_cap->setRange(0, 100000);
    m_cap->setSpecialValueText(QStringLiteral("不限"));
    m_cap->setSuffix(QStringLiteral(" 次"));
    m_cap->setValue(rules.maxPerDay);
    form->addRow(QStringLiteral("每天最多刷新(&X)"), m_cap);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("scheduleProblem"));
    m_problem->setStyleSheet(QStringLiteral("color: #c62828"));
    m_problem->setWordWrap(true);
    m_problem->hide();
    form->addRow(m_problem);
}

std::optional<refresh::ScheduleRules> ScheduleRulesEditor::rules()
{
    refresh::ScheduleRules rules;
    rules.spreadPercent = m_spread->value();
    rules.limitHours = m_limitHours->isChecked();
    rules.fromMinute = minutesOf(m_from->time());
    rules.toMinute = minutesOf(m_to->time());
    rules.days = 0;
    for (int i = 0; i < 7; ++i)
        if (m_days[i]->isChecked())
            rules.days |= std::uint8_t(1u << i);
    rules.maxPerDay = m_cap->value();
    QString problem;
    for (const QString& time : m_times->text().split(
             QRegularExpression(QStringLiteral("[\\s,，;；]+")), Qt::SkipEmptyParts)) {
        const std::optional<int> minutes = refresh::minutesFromText(time.toStdU16String());
        if (!minutes) {
            problem = QStringLiteral("“%1”不是时间，请写成 08:30 这样").arg(time);
            break;
        }
        if (std::find(rules.dailyTimes.begin(), rules.dailyTimes.end(), *minutes)
            == rules.dailyTimes.end())
            rules.dailyTimes.push_back(*minutes);
    }
    std::sort(rules.dailyTimes.begin(), rules.dailyTimes.end());
    if (problem.isEmpty())
        problem = QString::fromStdU16String(rules.problem());
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        return std::nullopt;
    return rules;
}

} // namespace ui
