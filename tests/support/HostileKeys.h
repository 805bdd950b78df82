#pragma once

#include <QList>
#include <QString>
#include <string>

namespace testing {

struct HostileKey {
    const char* name;
    QString key;
};

/// Element keys that would run code or find the wrong element if they were spliced into a script.
/// The code they carry requests /evil with what every script world has (`fetch`, an image's
/// address), so an injection into the lookup's own world reaches the server too.
inline QList<HostileKey> hostileKeys()
{
    return {
        { "quotes", QStringLiteral("a\"b'c") },
        { "breaks out of a string", QStringLiteral("'); fetch('/evil'); ('") },
        { "double-quoted break-out", QStringLiteral("\"); new Image().src='/evil'; (\"") },
        { "backslashes", QStringLiteral("\\\\\"\\") },
        { "script end tag", QStringLiteral("</script><script>fetch('/evil')</script>") },
        { "template literal", QStringLiteral("${new Image().src='/evil'}`") },
        { "line separators", QStringLiteral("a\u2028b\u2029c") },
        { "emoji", QStringLiteral("更新😀") },
        { "comment opener", QStringLiteral("a/*b//c") },
        { "closing the call", QStringLiteral("x'])); fetch('/evil'); (['") },
        { "escaped quote", QStringLiteral("\\u0027); new Image().src='/evil'; //") },
        { "markup", QStringLiteral("<img src=x onerror=fetch('/evil')>") },
        { "concatenation", QStringLiteral("' + new Image().src='/evil' + '") },
        { "inner tab", QStringLiteral("a\tb") },
        { "percent-encoded", QStringLiteral("%27%29%3Bfetch%28%27%2Fevil%27%29") },
        { "javascript URL", QStringLiteral("javascript:fetch('/evil')") },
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
