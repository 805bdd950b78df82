#pragma once

#include <QLineEdit>
#include <QTime>

namespace ui {

/// A time of the day as people type it, also through a Chinese input method: "8:30", "08：30",
/// "8点半", "20点15" (refresh::minutesFromText). Once the field is left, a time it reads is shown
/// back as "08:30"; text it cannot read stays as typed, for the dialog to name (problem()).
class TimeField : public QLineEdit {
    Q_OBJECT
public:
    explicit TimeField(QTime time, QWidget* parent = nullptr);

    /// The time as typed; an invalid QTime when the text is not a time of the day.
    QTime time() const;
    void setTime(QTime time);
    /// Why the text is not a time, in words that say what is; empty when it is one.
    QString problem() const;
};

} // namespace ui
