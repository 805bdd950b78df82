// Reading the seconds field, turning seconds into a period, and when the timer restarts.
#include "refresh/Schedule.h"

#include <QTest>

using namespace refresh;

class tst_Schedule : public QObject {
    Q_OBJECT

private slots:
    // The whole text must be an optional sign and digits within int range. Anything else,
    // including an empty text or a sign alone, gives 0. Negatives are returned as they are, and
    // "2147483648" gives 0 rather than a wrapped value.
    void secondsFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seconds");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("seven") << "7" << 7;
        QTest::newRow("leading zeros") << "007" << 7;
        QTest::newRow("plus sign") << "+12" << 12;
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("sign alone") << "-" << 0;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("decimal") << "1.5" << 0;
        QTest::newRow("space inside") << "1 2" << 0;
        QTest::newRow("int max") << "2147483647" << 2147483647;
        QTest::newRow("past int max") << "2147483648" << 0;
        QTest::newRow("int min") << "-2147483648" << int(-2147483647 - 1);
        QTest::newRow("past int min") << "-2147483649" << 0;
        QTest::newRow("far too long") << "99999999999999999999999" << 0;
    }
    void secondsFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, seconds);
        QCOMPARE(refresh::secondsFromText(text.toStdU16String()), seconds);
    }

    // intervalForSeconds gives seconds × 1000 as milliseconds, clamped between 0 and 2147483000,
    // the largest row's value, which fits a signed 32-bit int. For example 4294968 × 1000 =
    // 4294968000 would wrap to 704 in 32 bits; here it is clamped.
    void intervalNeverWraps_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<uint>("milliseconds");
        QTest::newRow("zero") << 0 << 0u;
        QTest::newRow("one") << 1 << 1000u;
        QTest::newRow("sixty") << 60 << 60000u;
        QTest::newRow("largest") << kMaxIntervalSeconds << 2147483000u;
        QTest::newRow("one past the largest") << kMaxIntervalSeconds + 1 << 2147483000u;
        QTest::newRow("would wrap in 32 bits") << 4294968 << 2147483000u;
        QTest::newRow("negative") << -5 << 0u;
        QTest::newRow("int min") << int(-2147483647 - 1) << 0u;
    }
    void intervalNeverWraps()
    {
        QFETCH(int, seconds);
        QFETCH(uint, milliseconds);
        QCOMPARE(intervalForSeconds(seconds), milliseconds);
    }

    // Starts disabled with 60000 ms. Each real change calls stop first, then start when enabled
    // and the period is above 0. Setting a value it already has calls nothing.
    void timerRestartsOnlyOnChange()
    {
        QStringList events;
        TimerSwitch timer([&](std::uint32_t ms) { events << QStringLiteral("start %1").arg(ms); },
            [&] { events << QStringLiteral("stop"); }, 60000);

        timer.setEnabled(false); // unchanged
        timer.setInterval(60000); // unchanged
        QVERIFY(events.isEmpty());

        timer.setEnabled(true);
        QCOMPARE(events, (QStringList { "stop", "start 60000" }));
        events.clear();
        timer.setEnabled(true);
        timer.setInterval(60000);
        QVERIFY(events.isEmpty());

        // Changing the period of a running timer stops it and starts a whole new period.
        timer.setInterval(1000); // restarts for a full new period
        QCOMPARE(events, (QStringList { "stop", "start 1000" }));
        events.clear();

        // A period of 0 stops the timer, but it stays enabled, so a later non-zero period starts
        // it again without another setEnabled.
        timer.setInterval(0); // no ticks with period 0
        QCOMPARE(events, QStringList { "stop" });
        QVERIFY(timer.enabled());
        QVERIFY(!timer.running());
        events.clear();

        timer.setInterval(5000);
        timer.setEnabled(false);
        QCOMPARE(events, (QStringList { "stop", "start 5000", "stop" }));
        events.clear();

        // While disabled, a new period still gives a stop but no start; the 7000 is kept and used
        // when it is enabled.
        timer.setInterval(7000); // disabled: remembered, not started
        QCOMPARE(events, QStringList { "stop" });
        events.clear();
        timer.setEnabled(true);
        QCOMPARE(events, (QStringList { "stop", "start 7000" }));
    }
};

QTEST_GUILESS_MAIN(tst_Schedule)
#include "tst_Schedule.moc"
