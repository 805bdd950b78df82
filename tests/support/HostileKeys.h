#pragma once

#include <QList>
#include <QString>
#include <string>

namespace testing {

struct HostileKey {
    const char* name;
    QString key;
};

/// Element keys that would run code (requesting /evil from the page's `hit`) or find the wrong
/// element if they were spliced into a script.
inline QList<HostileKey> hostileKeys()
{
    return {
        { "quotes", QStringLiteral("a\"b'c") },
        { "breaks out of a string", QStringLiteral("'); hit('/evil'); ('") },
        { "double-quoted break-out", QStringLiteral("\"); hit('/evil'); (\"") },
        { "backslashes", QStringLiteral("\\\\\"\\") },
        { "script end tag", QStringLiteral("</script><script>hit('/evil')</script>") },
        { "template literal", QStringLiteral("${hit('/evil')}`") },
        { "line separators", QStringLiteral("a\u2028b\u2029c") },
        { "emoji", QStringLiteral("更新😀") },
        { "comment opener", QStringLiteral("a/*b//c") },
        { "closing the call", QStringLiteral("x'])); hit('/evil'); (['") },
        { "escaped quote", QStringLiteral("\\u0027); hit('/evil'); //") },
        { "markup", QStringLiteral("<img src=x onerror=hit('/evil')>") },
        { "concatenation", QStringLiteral("' + hit('/evil') + '") },
        { "inner tab", QStringLiteral("a\tb") },
        { "percent-encoded", QStringLiteral("%27%29%3Bhit%28%27%2Fevil%27%29") },
        { "javascript URL", QStringLiteral("javascript:hit('/evil')") },
        { "no-break space kept", QStringLiteral("Update2\u00A0") },
        { "object property", QStringLiteral("constructor") },
        { "prototype", QStringLiteral("__proto__") },
        { "collection property", QStringLiteral("length") },
    };
}

/// `text` written as the value of a quoted HTML attribute.
inline std::string htmlAttribute(const QString& text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;")).toStdString();
}

} // namespace testing
