#pragma once

#include "desktop/Alerts.h"

#include <QDialog>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace ui {

class TimeField;

/// "通知到手机": where the messages of failing and recovered sites go, in which format, with a
/// summary a day and a heartbeat if wanted, and a test message. An address that cannot be used
/// keeps the dialog open with the reason.
class AlertsDialog : public QDialog {
    Q_OBJECT
public:
    AlertsDialog(const desktop::Alerts::Settings& settings, QWidget* parent = nullptr);

    /// The settings as edited; nothing, with the reason shown, when they cannot be used.
    std::optional<desktop::Alerts::Settings> settings();

private:
    void showAnswer(const QString& words, const QString& raw);

    QLineEdit* m_address;
    QComboBox* m_format;
    QCheckBox* m_summary;
    TimeField* m_summaryAt;
    QLineEdit* m_heartbeat;
    QSpinBox* m_minutes;
    QLabel* m_problem;
    QLabel* m_answer;
    desktop::Alerts* m_tester;
    int m_tests = 0; ///< test messages sent
};

} // namespace ui
