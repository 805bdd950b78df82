#pragma once

#include <QString>
#include <QTextDocument>
#include <optional>

namespace ui {

/// A page's words as a tooltip shows them: always as text, never as markup.
inline QString plainTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

/// How a site's last refresh went, in a word: for its tab, the tray and screen readers.
inline QString outcomeWord(std::optional<bool> last)
{
    if (!last)
        return QStringLiteral("还没有刷新");
    return *last ? QStringLiteral("刷新成功") : QStringLiteral("刷新失败");
}

/// A site's state in a word: waiting for the person to log in, else how its last refresh went.
inline QString stateWord(bool waitingForLogin, std::optional<bool> last)
{
    return waitingForLogin ? QStringLiteral("等待登录") : outcomeWord(last);
}

} // namespace ui
