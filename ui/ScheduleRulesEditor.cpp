/*
 * Builds a group box of widgets from a ScheduleRules value and turns those widgets back into a
 * ScheduleRules on request. The constructor fills each widget from the given rules, and rules()
 * reads them all back. rules() keeps only the first problem it finds: a time field's own
 * complaint, then a daily time it could not read, then the rules' own problem() check. It shows
 * that problem in a red label and returns nothing; the label stays hidden until a call finds a
 * problem, and is hidden again by a later call that finds none.
 */
#include "ui/ScheduleRulesEditor.h"

#include "refresh/TimeOfDay.h"
#include "ui/TimeField.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace ui {

namespace {
    // Minutes since midnight to a QTime, e.g. 510 gives 8:30; 1440 or more gives hour 24 or above,
    // which is an invalid QTime.
    QTime timeOf(int minutes) { return QTime(minutes / 60, minutes % 60); }
    // The inverse of timeOf; any seconds in the time are dropped.
    int minutesOf(const QTime& time) { return time.hour() * 60 + time.minute(); }
    QString timeText(int minutes) { return QString::fromStdU16String(refresh::timeText(minutes)); }

    // Sets both the object name, used for lookup, and the accessible name, and returns the widget
    // so creating and naming fit in one assignment.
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
        = named(new TimeField(timeOf(rules.fromMinute), this), "timeFrom", QStringLiteral("开始"));
    m_to = named(new TimeField(timeOf(rules.toMinute), this), "timeTo", QStringLiteral("结束"));
    auto* hours = new QHBoxLayout;
    hours->addWidget(m_limitHours);
    // Each time field gets a label made from its accessible name plus a mnemonic, and setBuddy
    // makes that label's shortcut move the focus into the field.
    for (TimeField* edit : { m_from, m_to }) {
        auto* label = new QLabel(edit->accessibleName()
                + (edit == m_from ? QStringLiteral("(&B)") : QStringLiteral("(&E)")),
            this);
        label->setBuddy(edit);
        hours->addWidget(label);
        hours->addWidget(edit);
    }
    hours->addStretch(1);
    form->addRow(hours);

    // Index i is bit i of rules.days, with Monday as bit 0, so a mask of 0b0011111 checks Monday
    // through Friday.
    static const char* const dayNames[7]
        = { "周一", "周二", "周三", "周四", "周五", "周六", "周日" };
    auto* days = new QHBoxLayout;
    for (int i = 0; i < 7; ++i) {
        const QString caption = QString::fromUtf8(dayNames[i]);
        // Object names run chkDay1 to chkDay7, one-based, while the bits are zero-based. The
        // temporary byte array lives until the end of the statement, long enough for named() to
        // copy it.
        m_days[i] = named(new QCheckBox(caption, this),
            QStringLiteral("chkDay%1").arg(i + 1).toLatin1().constData(), caption);
        m_days[i]->setChecked(rules.days & (1u << i));
        days->addWidget(m_days[i]);
    }
    days->addStretch(1);
    form->addRow(QStringLiteral("星期"), days);

    m_times = named(new QLineEdit(this), "edtTimes", QStringLiteral("每天定时刷新"));
    QStringList times;
    // The stored daily times are shown in their stored order, joined by single spaces.
    for (int minutes : rules.dailyTimes)
        times << timeText(minutes);
    m_times->setText(times.join(QLatin1Char(' ')));
    m_times->setPlaceholderText(QStringLiteral("例如 08:30 12点半 20点15，最多 12 个"));
    m_times->setToolTip(QStringView(refresh::kTimeForms).toString()
        + QStringLiteral("；几个时间之间用空格、逗号或顿号隔开"));
    form->addRow(QStringLiteral("每天定时刷新(&T)"), m_times);

    m_cap = named(new QSpinBox(this), "spinCap", QStringLiteral("每天最多刷新"));
    // A value of 0 shows the special-value text instead of a number.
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

// Rebuilds the rules from the widgets on every call and, as a side effect, updates the problem
// label, so each call refreshes what the person sees.
std::optional<refresh::ScheduleRules> ScheduleRulesEditor::rules()
{
    refresh::ScheduleRules rules;
    rules.spreadPercent = m_spread->value();
    rules.limitHours = m_limitHours->isChecked();
    QString problem;
    for (TimeField* edit : { m_from, m_to })
        if (problem.isEmpty() && !edit->problem().isEmpty())
            problem = QStringLiteral("%1：%2").arg(edit->accessibleName(), edit->problem());
    // An invalid time falls back to minute 0, so the returned struct is always filled in.
    rules.fromMinute = m_from->time().isValid() ? minutesOf(m_from->time()) : 0;
    rules.toMinute = m_to->time().isValid() ? minutesOf(m_to->time()) : 0;
    rules.days = 0;
    for (int i = 0; i < 7; ++i)
        if (m_days[i]->isChecked())
            rules.days |= std::uint8_t(1u << i);
    rules.maxPerDay = m_cap->value();
    const refresh::TimesRead read = refresh::timesFromText(m_times->text().toStdU16String());
    // The message quotes the refused text and then lists the accepted forms. It only applies when
    // neither time field had a problem.
    if (read.refused && problem.isEmpty())
        problem = QStringLiteral("“%1”不是时间，%2")
                      .arg(QString::fromStdU16String(*read.refused),
                          QStringView(refresh::kTimeForms).toString());
    // Each minute is added only if it is not already present, and the list is then sorted, so
    // minutes read as 720, 510, 720 end up as 510, 720.
    for (int minutes : read.minutes)
        if (std::find(rules.dailyTimes.begin(), rules.dailyTimes.end(), minutes)
            == rules.dailyTimes.end())
            rules.dailyTimes.push_back(minutes);
    std::sort(rules.dailyTimes.begin(), rules.dailyTimes.end());
    // The rules' own check runs only when no field-level problem was found, so only one message
    // shows at a time.
    if (problem.isEmpty())
        problem = QString::fromStdU16String(rules.problem());
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        return std::nullopt;
    return rules;
}

} // namespace ui
