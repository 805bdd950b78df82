#pragma once

#include "desktop/Alerts.h"

#include <QDialog>
#include <QMap>
#include <optional>

class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace ui {

/// Shows what came of a test message in `answer`: in words, and as it came in its tooltip (plain
/// text, never markup). Only the last test's answer is shown.
class TestAnswer {
public:
    explicit TestAnswer(QLabel* answer, desktop::Alerts* sender)
        : m_answer(answer)
        , m_sender(sender)
    {
    }
    void send(const desktop::Channel& channel);
    /// The line that shows the answers, "alertAnswer".
    static QLabel* makeLabel(QWidget* parent);

private:
    void show(const QString& words, const QString& raw);
    QLabel* m_answer;
    desktop::Alerts* m_sender;
    int m_asked = 0;
};

/// "通道": one way for the alerts to reach the person. Its kind ("类型") and the kind's fields,
/// where to get what they ask for, and a test message. A channel that cannot be used keeps the
/// dialog open with the reason.
class ChannelDialog : public QDialog {
    Q_OBJECT
public:
    ChannelDialog(const desktop::Channel& channel, QWidget* parent = nullptr);
    ~ChannelDialog() override;

    /// The channel as edited; nothing, with the reason shown, when it cannot be used.
    std::optional<desktop::Channel> channel();

private:
    void showKind(desktop::Channel::Kind kind);
    desktop::Channel edited() const;

    desktop::Channel m_channel;
    desktop::Channel::Kind m_originalKind;
    QMap<int, QMap<QString, QString>> m_typed; ///< what was typed for each kind shown
    QComboBox* m_kind;
    QFormLayout* m_form;
    QLabel* m_where;
    QMap<QString, QWidget*> m_fields;
    QLabel* m_problem;
    QLabel* m_answer;
    desktop::Alerts* m_tester;
    std::unique_ptr<TestAnswer> m_test;
};

} // namespace ui
