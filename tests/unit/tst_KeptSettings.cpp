// The kept sites' file: what it holds of a site, written as earlier versions wrote it and read
// back the same; and the sites' ids: every site has one, made once and kept; a file of an earlier
// version gets them on its first load, and keeps them from then on.
#include "site/KeptSites.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using site::KeptSites;
using site::SiteSettings;
// Registers the state type with Qt's meta-type system, so QTest::addColumn and QFETCH can carry a
// whole KeptSites::State as one data column.
Q_DECLARE_METATYPE(KeptSites::State)

namespace {
QByteArray entry(int n, const QByteArray& more = {})
{
    const QByteArray i = QByteArray::number(n);
    return i + "\\address=\"http://example.com/" + i + "\"\n" + i + "\\key=\"Update2\"\n" + i
        + "\\seconds=\"60\"\n" + i + "\\automatic=\"true\"\n" + more;
}

// A site with nothing set but its address and id.
SiteSettings plainSite()
{
    // Every other field keeps a new site's value, so its expected lines hold only address, key,
    // seconds 60, automatic false, an empty login and the id.
    SiteSettings site;
    site.address = QStringLiteral("http://example.com/a?b=1");
    site.id = QStringLiteral("a-1");
    return site;
}

// A site with every option away from a new site's.
SiteSettings siteWithEverything()
{
    SiteSettings site;
    site.address = QStringLiteral("https://example.com/x");
    // A quote and a backslash, which the written file escapes inside the quoted value as \" and
    // \\.
    site.key = QStringLiteral("btn\"x\\");
    site.seconds = 3600;
    site.automatic = true;
    site.login = QStringLiteral("second_1");
    site.rules.spreadPercent = 20;
    site.rules.limitHours = true;
    // Minutes since midnight: 510 is written as 08:30 and 1200 as 20:00, joined by '-' in the
    // hours field.
    site.rules.fromMinute = 8 * 60 + 30;
    site.rules.toMinute = 20 * 60;
    // The bitmask 0x1f is written in decimal, as days="31".
    site.rules.days = 0x1f;
    // 540 and 750 minutes are written as "09:00 12:30", separated by a space.
    site.rules.dailyTimes = { 9 * 60, 12 * 60 + 30 };
    site.rules.maxPerDay = 5;
    // Written in the expected lines as confirm="false", the success text in UTF-8, then
    // mouse="true".
    site.click = { false, u"刷新成功,已更新", true };
    site.id = QStringLiteral("b-2");
    return site;
}
}

class tst_KeptSettings : public QObject {
    Q_OBJECT

private slots:
    // The file a new version writes is the one the earlier versions wrote and read.
    void theFileIsWrittenAsBefore_data()
    {
        QTest::addColumn<KeptSites::State>("state");
        QTest::addColumn<QByteArray>("content");
        const QByteArray plain = "1\\address=\"http://example.com/a?b=1\"\n"
                                 "1\\key=\"Update2\"\n"
                                 "1\\seconds=\"60\"\n"
                                 "1\\automatic=\"false\"\n"
                                 "1\\login=\"\"\n"
                                 "1\\id=\"a-1\"\n";
        // %1 becomes the index of the current site: 0 for the one-site state, 1 for the two-site
        // one. Sites follow in the sites group and end with size.
        const QByteArray head = "[General]\nversion=\"2\"\ncurrent=\"%1\"\n\n[sites]\n";
        const KeptSites::State one { { plainSite() }, 0 };
        const KeptSites::State two { { plainSite(), siteWithEverything() }, 1 };
        // The plain site writes no spread, hours, days, times, cap, confirm or mouse line: options
        // at a new site's value are left out of the file.
        QTest::newRow("a new site's options")
            << one << QByteArray(head).replace("%1", "0") + plain + "size=\"1\"\n";
        // The second site is numbered 2 in the file though it is at index 1: entries are numbered
        // from 1.
        const QByteArray everything = QByteArray(head).replace("%1", "1") + plain
            + "2\\address=\"https://example.com/x\"\n"
              "2\\key=\"btn\\\"x\\\\\"\n"
              "2\\seconds=\"3600\"\n"
              "2\\automatic=\"true\"\n"
              "2\\login=\"second_1\"\n"
              "2\\spread=\"20\"\n"
              "2\\hours=\"08:30-20:00\"\n"
              "2\\days=\"31\"\n"
              "2\\times=\"09:00 12:30\"\n"
              "2\\cap=\"5\"\n"
              "2\\confirm=\"false\"\n"
            + QStringLiteral("2\\successText=\"刷新成功,已更新\"\n").toUtf8()
            + "2\\mouse=\"true\"\n"
              "2\\id=\"b-2\"\n"
              "size=\"2\"\n";
        QTest::newRow("every option set") << two << everything;
    }
    void theFileIsWrittenAsBefore()
    {
        QFETCH(KeptSites::State, state);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        KeptSites kept(dir.filePath(QStringLiteral("resume.conf")));
        // Save, compare the bytes, then load: writing and reading must both agree with the same
        // state.
        QVERIFY(kept.save(state));
        QFile file(kept.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // An exact byte comparison, so a change in key order, quoting or line endings fails here.
        QCOMPARE(file.readAll(), content);
        const auto again = kept.load();
        QVERIFY(again);
        QCOMPARE(*again, state);
    }

    // How the button is clicked, as the file has it: confirmed unless turned off (a file from
    // before confirming has no field), the mouse only when on.
    void clickOptionsAreReadAsWritten_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("successText");
        QTest::addColumn<bool>("mouse");
        // No click lines at all gives confirm on, no success text and the mouse off.
        QTest::newRow("none: a new site's") << QByteArray() << true << QString() << false;
        QTest::newRow("confirming off")
            << QByteArray("1\\confirm=\"false\"\n") << false << QString() << false;
        // Values without quotes are read as well as quoted ones.
        QTest::newRow("off, by hand without quotes")
            << QByteArray("1\\confirm=false\n") << false << QString() << false;
        QTest::newRow("anything else is on")
            << QByteArray("1\\confirm=\"no\"\n") << true << QString() << false;
        // The unquoted text "刷新成功, 已更新" reads back without the space after the comma.
        QTest::newRow("a text with a comma by hand, and the mouse")
            << QStringLiteral("1\\successText=刷新成功, 已更新\n1\\mouse=true\n").toUtf8() << true
            << QStringLiteral("刷新成功,已更新") << true;
        QTest::newRow("the mouse only when true")
            << QByteArray("1\\mouse=\"yes\"\n") << true << QString() << false;
    }
    void clickOptionsAreReadAsWritten()
    {
        QFETCH(QByteArray, lines);
        QFETCH(bool, confirm);
        QFETCH(QString, successText);
        QFETCH(bool, mouse);
        QTemporaryDir dir;
        KeptSites kept(dir.filePath(QStringLiteral("resume.conf")));
        {
            QFile file(kept.path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The head has no current key; the load must still succeed with one site.
            file.write("[General]\nversion=\"2\"\n\n[sites]\n" + entry(1, lines) + "size=\"1\"\n");
        }
        const auto state = kept.load();
        QVERIFY(state);
        QCOMPARE(state->sites.size(), std::size_t(1));
        const refresh::ClickOptions& click = state->sites[0].click;
        QCOMPARE(click.confirm, confirm);
        // The success text is held as a UTF-16 std::u16string and converted for the comparison.
        QCOMPARE(QString::fromStdU16String(click.successText), successText);
        QCOMPARE(click.mouse, mouse);
    }

    // Keeping the login: off unless "true"; its minutes only within their range, else the
    // default. What is written reads back the same.
    void keepingTheLoginIsReadAsWritten_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("minutes");
        // Minutes that are out of range or not a number fall back to this value.
        const int standard = site::SiteSettings::kKeepLoginDefault;
        QTest::newRow("none: a new site's") << QByteArray() << false << standard;
        QTest::newRow("on, every 5 minutes")
            << QByteArray("1\\keepLogin=\"true\"\n1\\keepLoginMinutes=\"5\"\n") << true << 5;
        QTest::newRow("on only when true")
            << QByteArray("1\\keepLogin=\"yes\"\n") << false << standard;
        // 240 is accepted while 241 and zero both fall back, so 240 is the top of the range and
        // zero lies below it.
        QTest::newRow("the longest period")
            << QByteArray("1\\keepLoginMinutes=240\n") << false << 240;
        QTest::newRow("too long") << QByteArray("1\\keepLoginMinutes=241\n") << false << standard;
        QTest::newRow("zero") << QByteArray("1\\keepLoginMinutes=0\n") << false << standard;
        // A bad number resets only the minutes; keepLogin="true" is still read as on.
        QTest::newRow("not a number")
            << QByteArray("1\\keepLogin=true\n1\\keepLoginMinutes=abc\n") << true << standard;
    }
    void keepingTheLoginIsReadAsWritten()
    {
        QFETCH(QByteArray, lines);
        QFETCH(bool, keep);
        QFETCH(int, minutes);
        QTemporaryDir dir;
        KeptSites kept(dir.filePath(QStringLiteral("resume.conf")));
        {
            QFile file(kept.path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nversion=\"2\"\n\n[sites]\n" + entry(1, lines) + "size=\"1\"\n");
        }
        auto state = kept.load();
        QVERIFY(state);
        QCOMPARE(state->sites.size(), std::size_t(1));
        QCOMPARE(state->sites[0].keepLogin, keep);
        QCOMPARE(state->sites[0].keepLoginMinutes, minutes);
        // Saving the loaded state and loading it again must give it back unchanged, defaulted
        // minutes included.
        QVERIFY(kept.save(*state));
        const auto again = kept.load();
        QVERIFY(again);
        QCOMPARE(*again, *state);
    }

    void everySiteHasAnIdOfItsOwn_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("ids"); // empty: a new one expected
        // Whether loading rewrote the file with the ids it made.
        QTest::addColumn<bool>("writtenBack");
        // A version 1 file keeps its single site in General with no sites group; it loads as one
        // site with a fresh id.
        QTest::newRow("version 1") << QByteArray("[General]\nversion=\"1\"\naddress=\"http://"
                                                 "example.com/\"\nkey=\"Update2\"\n")
                                   << QStringList { QString() } << true;
        QTest::newRow("version 2 without ids")
            << "[General]\nversion=\"2\"\n\n[sites]\n" + entry(1) + entry(2) + "size=\"2\"\n"
            << QStringList { QString(), QString() } << true;
        QTest::newRow("version 2 with ids")
            << "[General]\nversion=\"2\"\n\n[sites]\n" + entry(1, "1\\id=\"a-1\"\n")
                + entry(2, "2\\id=\"b-2\"\n") + "size=\"2\"\n"
            << QStringList { QStringLiteral("a-1"), QStringLiteral("b-2") } << false;
        // Of the two sites sharing a-1, the first keeps it and the second gets a new one.
        QTest::newRow("one id twice, copied by hand")
            << "[General]\nversion=\"2\"\n\n[sites]\n" + entry(1, "1\\id=\"a-1\"\n")
                + entry(2, "2\\id=\"a-1\"\n") + "size=\"2\"\n"
            << QStringList { QStringLiteral("a-1"), QString() } << true;
        // An id with a path part and a space is not kept; a new one replaces it.
        QTest::newRow("an id that cannot be one") << "[General]\nversion=\"2\"\n\n[sites]\n"
                + entry(1, "1\\id=\"../x y\"\n") + "size=\"1\"\n"
                                                  << QStringList { QString() } << true;
        // A site left out stays in the file: nothing is written until something changes.
        QTest::newRow("a site left out") << "[General]\nversion=\"2\"\n\n[sites]\n" + entry(1)
                + "2\\address=\"x\"\n2\\seconds=\"soon\"\nsize=\"2\"\n"
                                         << QStringList { QString() } << false;
    }
    void everySiteHasAnIdOfItsOwn()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, ids);
        QFETCH(bool, writtenBack);
        QTemporaryDir dir;
        KeptSites kept(dir.filePath(QStringLiteral("resume.conf")));
        {
            QFile file(kept.path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const auto state = kept.load();
        QVERIFY(state);
        // In the "left out" case the second entry, whose seconds is "soon", is not loaded, so only
        // one site comes back.
        QCOMPARE(int(state->sites.size()), ids.size());
        QStringList got;
        for (int i = 0; i < ids.size(); ++i) {
            const QString id = state->sites[std::size_t(i)].id;
            QVERIFY(!id.isEmpty());
            // Ids must be unique among the loaded sites, including fresh ones against kept ones.
            QVERIFY2(!got.contains(id), "each site its own");
            // An empty expected id accepts any fresh id.
            if (!ids[i].isEmpty())
                QCOMPARE(id, ids[i]);
            got << id;
        }
        QFile file(kept.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        // Cases that must leave the file alone end here. In "a site left out" the loaded site gets
        // an id in memory, yet the bytes still equal what was written.
        if (!writtenBack) {
            QCOMPARE(now, content);
            return;
        }
        // Kept: the next start finds the same ids, and all else as it was.
        const auto again = kept.load();
        QVERIFY(again);
        QCOMPARE(*again, *state);
    }
};

// Runs the test object with a core application only, with no GUI.
QTEST_GUILESS_MAIN(tst_KeptSettings)
#include "tst_KeptSettings.moc"
