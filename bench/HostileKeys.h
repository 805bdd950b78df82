/*
 * A fixed list of element keys mixing quotes, backslashes, tag and template breakers, line
 * separators, percent escapes, non-ASCII text and JavaScript property names; spliced unescaped
 * into a script, each either runs its hit('/evil') call or finds the wrong element.
 */
#pragma once

#include <QString>
#include <QStringList>

namespace bench {

/// Keys that would run code or find the wrong element if they were spliced into a script.
inline QStringList hostileKeys()
{
    // Includes U+2028, U+2029 and a trailing no-break space.
    return {
        QStringLiteral("a\"b'c"),
        QStringLiteral("'); hit('/evil'); ('"),
        QStringLiteral("\"); hit('/evil'); (\""),
        QStringLiteral("\\\\\"\\"),
        QStringLiteral("</script><script>hit('/evil')</script>"),
        QStringLiteral("${hit('/evil')}`"),
        QStringLiteral("a\u2028b\u2029c"),
        QStringLiteral("更新😀"),
        QStringLiteral("a/*b//c"),
        QStringLiteral("x'])); hit('/evil'); (['"),
        QStringLiteral("\\u0027); hit('/evil'); //"),
        QStringLiteral("<img src=x onerror=hit('/evil')>"),
        QStringLiteral("' + hit('/evil') + '"),
        QStringLiteral("a\tb"),
        QStringLiteral("%27%29%3Bhit%28%27%2Fevil%27%29"),
        QStringLiteral("javascript:hit('/evil')"),
        QStringLiteral("Update2\u00A0"),
        QStringLiteral("constructor"),
        QStringLiteral("__proto__"),
        QStringLiteral("length"),
    };
}

} // namespace bench
