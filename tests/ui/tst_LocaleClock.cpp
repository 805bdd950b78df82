// Refresh times as the user's locale writes them, without a time zone.
#include "ui/LocaleClock.h"

#include <QTest>

class tst_LocaleClock : public QObject {
    Q_OBJECT

private slots:
    // Each format loses its t, the time-zone field, with the space beside it, wherever it sits;
    // the quoted 'tt' is literal text and stays, and a t with no space next to it, as in the zh_CN
    // style, goes alone.
    void withoutTimeZone_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("24-hour") << "HH:mm:ss t"
                                 << "HH:mm:ss";
        QTest::newRow("12-hour") << "h:mm:ss AP t"
                                 << "h:mm:ss AP";
        QTest::newRow("zone first") << "t HH:mm:ss"
                                    << "HH:mm:ss";
        QTest::newRow("zone inside") << "AP h:mm:ss t HH"
                                     << "AP h:mm:ss HH";
        QTest::newRow("no zone") << "HH:mm:ss"
                                 << "HH:mm:ss";
        QTest::newRow("quoted t kept") << "H 'tt' mm t"
                                       << "H 'tt' mm";
        QTest::newRow("zh_CN style") << "tAPh:mm:ss"
                                     << "APh:mm:ss";
    }
    void withoutTimeZone()
    {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        QCOMPARE(ui::withoutTimeZone(format), expected);
    }

    void localesRenderDateAndTime_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("zh_CN") << "zh_CN";
        QTest::newRow("en_US") << "en_US";
        QTest::newRow("de_DE") << "de_DE";
        QTest::newRow("C") << "C";
    }
    // A fixed 14:03:05 on 2012-08-29: the date must equal the locale's short date, and the time
    // must hold the 03 minutes and 05 seconds whether the hour is written 14 or 2.
    void localesRenderDateAndTime()
    {
        QFETCH(QString, locale);
        const QLocale loc(locale);
        const refresh::Clock clock = ui::localeClock(loc);
        const refresh::LocalDateTime when { 2012, 8, 29, 14, 3, 5, 0 };
        const QString time = QString::fromStdU16String(clock.formatTime(when));
        const QString date = QString::fromStdU16String(clock.formatDate(when));
        QCOMPARE(date, loc.toString(QDate(2012, 8, 29), QLocale::ShortFormat));
        QVERIFY2(time.contains(QLatin1String("03")) && time.contains(QLatin1String("05")),
            qPrintable(time));
        // Neither the local zone abbreviation nor UTC may appear, and no space may be left at
        // either end where the zone was cut.
        const QString zone = QDateTime::currentDateTime().timeZoneAbbreviation();
        QVERIFY2(!time.contains(zone) && !time.contains(QLatin1String("UTC")), qPrintable(time));
        QCOMPARE(time, time.trimmed());
        // A midnight time with 500 in its last field must come out as the date text alone.
        QCOMPARE(
            QString::fromStdU16String(refresh::timestampText(clock, { 2012, 8, 29, 0, 0, 0, 500 })),
            date);
    }

    void clockReadsTheSystemTime()
    {
        const refresh::LocalDateTime now = ui::localeClock().now();
        const QDateTime qt = QDateTime::currentDateTime();
        QCOMPARE(now.year, qt.date().year());
        // Two seconds of slack allows for the two clock reads landing on different seconds.
        QVERIFY(qAbs(QTime(now.hour, now.minute, now.second).secsTo(qt.time())) <= 2);
    }
};

QTEST_GUILESS_MAIN(tst_LocaleClock)
#include "tst_LocaleClock.moc"
