#pragma once

#include <QLineEdit>
#include <QSpinBox>

namespace ui {

/// A spin box that tells every change of its text, typed or stepped, once, including the changes
/// that do not make a valid number yet (an emptied field), which QSpinBox keeps to itself.
class SpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinEdit(QWidget* parent = nullptr)
        : QSpinBox(parent)
    {
        // Typing reaches us through the editor; stepping only through the spin box, which
        // changes the editor's text with its signals blocked.
        connect(lineEdit(), &QLineEdit::textChanged, this, &SpinEdit::tell);
        connect(this, &QSpinBox::textChanged, this, &SpinEdit::tell);
    }

signals:
    void textEdited(const QString& text);

private:
    void tell()
    {
        const QString text = lineEdit()->text();
        if (text == m_told)
            return;
        m_told = text;
        emit textEdited(text);
    }

    QString m_told;
};

} // namespace ui
