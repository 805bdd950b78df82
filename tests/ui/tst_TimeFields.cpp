// Times of the day in the dialogs as a Chinese input method types them: the hours and the daily
// times of a site's schedule, and the time of the daily summary sent to the phone.
#include "ui/AlertsDialog.h"
#include "ui/ScheduleRulesEditor.h"
#include "ui/TimeField.h"

#include <QCheckBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {
// Replaces a field's text the way an input method gives it: a committed string.
void type(QLineEdit* field, const QString& text)
{
    field->clear();
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(field, &event);
    QCOMPARE(field->text(), text);
}
}

class tst_TimeFields : public QObject {
    Q_OBJECT

private slots:
    // A time read is shown back as kept; one that is not a time stays as typed.
    void aTimeFieldShowsWhatItRead()
    {
        ui::TimeField field(QTime(20, 0));
        QCOMPARE(field.text(), QStringLiteral("20:00"));
        type(&field, QStringLiteral("８点半"));
        QCOMPARE(field.time(), QTime(8, 30));
        QVERIFY(field.problem().isEmpty());
        QTest::keyClick(&field, Qt::Key_Return);
        QCOMPARE(field.text(), QStringLiteral("08:30"));
        type(&field, QStringLiteral("25点"));
        QVERIFY(!field.time().isValid());
        QTest::keyClick(&field, Qt::Key_Return);
        QCOMPARE(field.text(), QStringLiteral("25点"));
        QVERIFY2(field.problem().contains(QStringLiteral("25点"))
                && field.problem().contains(QStringLiteral("8点半")),
            qPrintable(field.problem()));
        field.setTime(QTime(7, 5));
        QCOMPARE(field.text(), QStringLiteral("07:05"));
    }

    // The hours and the daily times of a site's schedule: empty `problem` when taken, else a
    // word the problem shown must contain.
    void scheduleTimesAsTyped_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("times");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("fromMinute");
        QTest::addColumn<int>("toMinute");
        QTest::addColumn<std::vector<int>>("dailyTimes");
        QTest::newRow("Chinese") << QStringLiteral("8点半") << QStringLiteral("20点15")
                                 << QStringLiteral("20点15分、8点；12点半，7:05") << QString()
                                 << 8 * 60 + 30
                                 << 20 * 60
                + 15 << std::vector<int> { 7 * 60 + 5, 8 * 60, 12 * 60 + 30, 20 * 60 + 15 };
        QTest::newRow("full-width") << QStringLiteral("０８：３０") << QStringLiteral("20：00")
                                    << QStringLiteral("08：30　12:00") << QString() << 8 * 60 + 30
                                    << 20 * 60 << std::vector<int> { 8 * 60 + 30, 12 * 60 };
        QTest::newRow("as kept") << QStringLiteral("08:30") << QStringLiteral("8:30 ")
                                 << QStringLiteral("08:30") << QStringLiteral("相同") << 0 << 0
                                 << std::vector<int> {};
        QTest::newRow("hour out of range")
            << QStringLiteral("25点") << QStringLiteral("20:00") << QString()
            << QStringLiteral("“25点”") << 0 << 0 << std::vector<int> {};
        QTest::newRow("end not a time") << QStringLiteral("8:00") << QString() << QString()
                                        << QStringLiteral("结束") << 0 << 0 << std::vector<int> {};
        QTest::newRow("minute out of range")
            << QStringLiteral("8:00") << QStringLiteral("20:00") << QStringLiteral("8点、8:61")
            << QStringLiteral("“8:61”") << 0 << 0 << std::vector<int> {};
    }
    void scheduleTimesAsTyped()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, times);
        QFETCH(QString, problem);
        QFETCH(int, fromMinute);
        QFETCH(int, toMinute);
        QFETCH(std::vector<int>, dailyTimes);
        ui::ScheduleRulesEditor editor({});
        editor.findChild<QCheckBox*>(QStringLiteral("chkHours"))->setChecked(true);
        type(editor.findChild<ui::TimeField*>(QStringLiteral("timeFrom")), from);
        type(editor.findChild<ui::TimeField*>(QStringLiteral("timeTo")), to);
        type(editor.findChild<QLineEdit*>(QStringLiteral("edtTimes")), times);
        const std::optional<refresh::ScheduleRules> rules = editor.rules();
        const QString shown = editor.findChild<QLabel*>(QStringLiteral("scheduleProblem"))->text();
        if (problem.isEmpty()) {
            QVERIFY2(rules, qPrintable(shown));
            QCOMPARE(rules->fromMinute, fromMinute);
            QCOMPARE(rules->toMinute, toMinute);
            QCOMPARE(rules->dailyTimes, dailyTimes);
            return;
        }
        QVERIFY(!rules);
        QVERIFY2(shown.contains(problem), qPrintable(shown));
        // A time refused says what a time may be.
        if (problem.startsWith(QStringLiteral("“")) || problem == QStringLiteral("结束"))
            QVERIFY2(shown.contains(QStringLiteral("8点半")), qPrintable(shown));
    }

    // The summary's time: typed the Chinese way, or refused with what is taken; not looked at
    // while there is no summary.
    void summaryTimeAsTyped()
    {
        desktop::Alerts::Settings settings;
        settings.summaryAt = QTime(20, 0);
        ui::AlertsDialog dialog(settings);
        auto* at = dialog.findChild<ui::TimeField*>(QStringLiteral("alertSummaryAt"));
        auto* problem = dialog.findChild<QLabel*>(QStringLiteral("alertProblem"));
        QCOMPARE(at->text(), QStringLiteral("20:00"));
        type(at, QStringLiteral("20点15分"));
        QCOMPARE(dialog.settings()->summaryAt, QTime(20, 15));
        type(at, QStringLiteral("０８：３０"));
        QCOMPARE(dialog.settings()->summaryAt, QTime(8, 30));
        type(at, QStringLiteral("8:61"));
        QVERIFY(!dialog.settings());
        QVERIFY2(problem->text().contains(QStringLiteral("8:61"))
                && problem->text().contains(QStringLiteral("8点半")),
            qPrintable(problem->text()));
        dialog.findChild<QCheckBox*>(QStringLiteral("chkAlertSummary"))->setChecked(false);
        QVERIFY(dialog.settings());
        QVERIFY(!dialog.settings()->summaryAt);
    }
};

QTEST_MAIN(tst_TimeFields)
#include "tst_TimeFields.moc"
