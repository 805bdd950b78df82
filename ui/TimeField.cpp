/*
 * A line edit that reads a time of day through refresh's parser and writes it back in refresh's
 * own form; time() is invalid whenever the text does not parse, and problem() turns that into a
 * message.
 */
#include "ui/TimeField.h"

#include "refresh/TimeOfDay.h"

namespace ui {

TimeField::TimeField(QTime time, QWidget* parent)
    : QLineEdit(parent)
{
    setTime(time);
    setPlaceholderText(QStringLiteral("08:30"));
    setToolTip(QStringView(refresh::kTimeForms).toString());
    setMaxLength(32);
    // Wide enough for "20点15分", not the whole row.
    setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("20点15分")) * 3 / 2 + 16);
    connect(this, &QLineEdit::editingFinished, this, [this] {
        // Only text that parses is rewritten in the standard form; anything else stays as typed,
        // for problem() to quote.
        if (const QTime read = this->time(); read.isValid())
            setTime(read);
    });
}

QTime TimeField::time() const
{
    const std::optional<int> minutes = refresh::minutesFromText(text().toStdU16String());
    // For example, 510 minutes gives 8:30.
    return minutes ? QTime(*minutes / 60, *minutes % 60) : QTime();
}

void TimeField::setTime(QTime time)
{
    setText(time.isValid()
            ? QString::fromStdU16String(refresh::timeText(time.hour() * 60 + time.minute()))
            : QString());
}

QString TimeField::problem() const
{
    const QString forms = QStringView(refresh::kTimeForms).toString();
    if (time().isValid())
        return {};
    if (text().trimmed().isEmpty())
        return QStringLiteral("请填写时间，%1").arg(forms);
    return QStringLiteral("“%1”不是时间，%2").arg(text().trimmed(), forms);
}

} // namespace ui
