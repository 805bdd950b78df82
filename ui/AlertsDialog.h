#pragma once

#include "desktop/Alerts.h"

#include <QDialog>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace ui {

class TestAnswer;
class TimeField;

/// "通知到手机": the channels the messages of failing and recovered sites go to (each can be
/// switched off without losing it, and tried with a test message), a summary a day and a
/// heartbeat if wanted. Settings that cannot be used keep the dialog open with the reason.
class AlertsDialog : public QDialog {
    Q_OBJECT
public:
    AlertsDialog(const desktop::Alerts::Settings& settings, QWidget* parent = nullptr);
    ~AlertsDialog() override;

    /// The settings as edited; nothing, with the reason shown, when they cannot be used.
    std::optional<desktop::Alerts::Settings> settings();

private:
    void showChannels();
    void edit(int row);
    int selected() const;

    std::vector<desktop::Channel> m_channels;
    QListWidget* m_list;
    QPushButton* m_editButton;
    QPushButton* m_removeButton;
    QPushButton* m_testButton;
    QSpinBox* m_after;
    QSpinBox* m_remind;
    QCheckBox* m_quiet;
    TimeField* m_quietFrom;
    TimeField* m_quietTo;
    QCheckBox* m_summary;
    TimeField* m_summaryAt;
    QLineEdit* m_heartbeat;
    QSpinBox* m_minutes;
    QLabel* m_problem;
    QLabel* m_answer;
    desktop::Alerts* m_tester;
    std::unique_ptr<TestAnswer> m_test;
};

} // namespace ui
