// The kept sites' ids: every site has one, made once and kept; a file of an earlier version
// gets them on its first load, and keeps them from then on.
#include "site/KeptSites.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using site::KeptSites;

namespace {
QByteArray entry(int n, const QByteArray& more = {})
{
    const QByteArray i = QByteArray::number(n);
    return i + "\\address=\"http://example.com/" + i + "\"\n" + i + "\\key=\"Update2\"\n" + i
        + "\\seconds=\"60\"\n" + i + "\\automatic=\"true\"\n" + more;
}
}

class tst_KeptSettings : public QObject {
    Q_OBJECT

private slots:
    void everySiteHasAnIdOfItsOwn_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("ids"); // empty: a new one expected
        QTest::addColumn<bool>("writtenBack");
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
        QTest::newRow("one id twice, copied by hand")
            << "[General]\nversion=\"2\"\n\n[sites]\n" + entry(1, "1\\id=\"a-1\"\n")
                + entry(2, "2\\id=\"a-1\"\n") + "size=\"2\"\n"
            << QStringList { QStringLiteral("a-1"), QString() } << true;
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
        QCOMPARE(int(state->sites.size()), ids.size());
        QStringList got;
        for (int i = 0; i < ids.size(); ++i) {
            const QString id = state->sites[std::size_t(i)].id;
            QVERIFY(!id.isEmpty());
            QVERIFY2(!got.contains(id), "each site its own");
            if (!ids[i].isEmpty())
                QCOMPARE(id, ids[i]);
            got << id;
        }
        QFile file(kept.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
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

QTEST_GUILESS_MAIN(tst_KeptSettings)
#include "tst_KeptSettings.moc"
