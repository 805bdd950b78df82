#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
#include <QString>

namespace ui {

/// A caption without its access key: "保持登录(&K)" is "保持登录", as screen readers name it.
inline QString withoutAccessKey(const QString& caption)
{
    static const QRegularExpression key(QStringLiteral("\\(&\\w\\)$"));
    return QString(caption).remove(key);
}

/// A box of an options group, named `name`, its caption its accessible name.
inline QCheckBox* optionBox(const QString& caption, const char* name, bool checked, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    box->setAccessibleName(withoutAccessKey(caption));
    box->setChecked(checked);
    return box;
}

/// What an option does, in words under it, indented to its box's text.
inline QLabel* explanation(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setIndent(20);
    return label;
}

} // namespace ui
