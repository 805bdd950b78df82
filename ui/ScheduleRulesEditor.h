#pragma once

#include "refresh/ScheduleRules.h"

#include <QGroupBox>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace ui {

class TimeField;

/// "定时": a site's schedule rules in the site's options dialog. It takes the rules as they
/// are and gives them back as edited, or nothing, saying what is wrong, when they cannot be used.
class ScheduleRulesEditor : public QGroupBox {
    Q_OBJECT
public:
    explicit ScheduleRulesEditor(const refresh::ScheduleRules& rules, QWidget* parent = nullptr);

    /// The rules as edited; nothing when they cannot be used, which the editor then says.
    std::optional<refresh::ScheduleRules> rules();

private:
    QSpinBox* m_spread;
    QCheckBox* m_limitHours;
    TimeField* m_from;
    TimeField* m_to;
    QCheckBox* m_days[7];
    QLineEdit* m_times;
    QSpinBox* m_cap;
    QLabel* m_problem;
};

} // namespace ui
