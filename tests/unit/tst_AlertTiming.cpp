// When the sites' alerts go out, on a clock the test moves: after so many failures in a row, a
// reminder every few hours while a site stays broken, once when it works again, and the quiet
// hours holding everything back to one message at their end (a recovery within them replacing
// the failure).

#include "desktop/AlertTiming.h"

#include <QTest>

using desktop::AlertMessage;
using desktop::AlertTiming;

// Each row feeds AlertTiming a list of timed steps on a clock the test sets, and compares what it
// sent.
class tst_AlertTiming : public QObject {
    Q_OBJECT

private slots:
    void alertsGoOutWhenTheyShould_data()
    {
        // after sets failuresBefore; remind sets remindHours, where 0 means no reminders.
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("remind");
        QTest::addColumn<QString>("quiet"); // "23:00-07:30", or empty
        // Each step "day HH:mm what": F/S a site's failure or success, W a login wanted, C a
        // check of the clock.
        QTest::addColumn<QStringList>("steps");
        // What went out, one a step that sent: "site outcome", or "* n" for the quiet hours' n.
        QTest::addColumn<QStringList>("sent");

        // With two failures needed, the alert goes out at 09:00 and nothing more at 10:00; the
        // success at 11:00 brings the recovery.
        QTest::newRow("two failures before the first alert, then once when it works")
            << 2 << 0 << QString()
            << QStringList { "1 08:00 F a", "1 09:00 F a", "1 10:00 F a", "1 11:00 S a" }
            << QStringList { "a 刷新失败", "a 刷新已恢复" };
        // The success between the two failures means there are never two in a row.
        QTest::newRow("one stray failure is no news")
            << 2 << 0 << QString() << QStringList { "1 08:00 F a", "1 09:00 S a", "1 10:00 F a" }
            << QStringList {};
        QTest::newRow("at the first failure, when asked")
            << 1 << 0 << QString() << QStringList { "1 08:00 F a" } << QStringList { "a 刷新失败" };
        // a fails twice and is alerted; b fails once and then succeeds, which brings no recovery,
        // as b was never alerted.
        QTest::newRow("sites counted each on its own")
            << 2 << 0 << QString()
            << QStringList { "1 08:00 F a", "1 08:01 F b", "1 08:02 F a", "1 08:03 S b" }
            << QStringList { "a 刷新失败" };
        // Reminders go out at 11:00 and 14:00, three hours after the last message; the failure at
        // 12:00 sends nothing new, and the 18:00 check sends nothing after the recovery.
        QTest::newRow("a reminder every 3 hours while it stays broken")
            << 1 << 3 << QString()
            << QStringList { "1 08:00 F a", "1 10:00 C", "1 11:00 C", "1 12:00 F a", "1 13:00 C",
                   "1 14:00 C", "1 14:30 S a", "1 18:00 C" }
            << QStringList { "a 刷新失败", "a 仍然刷新失败", "a 仍然刷新失败", "a 刷新已恢复" };
        QTest::newRow("no reminders when off")
            << 1 << 0 << QString() << QStringList { "1 08:00 F a", "2 08:00 C" }
            << QStringList { "a 刷新失败" };
        // Two failures and a wanted login are held; 07:00 is still quiet, 07:30 sends one message
        // for all three, and 08:00 sends nothing more.
        QTest::newRow("quiet hours hold all back to one message at their end")
            << 1 << 0 << QStringLiteral("23:00-07:30")
            << QStringList { "1 23:10 F a", "2 01:00 F b", "2 03:00 W c", "2 07:00 C", "2 07:30 C",
                   "2 08:00 C" }
            << QStringList { "* 3" };
        QTest::newRow("a recovery within them takes the failure's place")
            << 1 << 0 << QStringLiteral("23:00-07:30")
            << QStringList { "1 23:10 F a", "2 02:00 S a", "2 07:31 C" }
            << QStringList { "* 1 a 刷新已恢复" };
        // 22:59 is before the quiet hours and 07:30 already after them, so both messages go out
        // when they happen.
        QTest::newRow("before and after them, at once")
            << 1 << 0 << QStringLiteral("23:00-07:30")
            << QStringList { "1 22:59 F a", "2 07:30 S a" }
            << QStringList { "a 刷新失败", "a 刷新已恢复" };
        // a's failure went out at 11:00, before the quiet hours, so its recovery at 12:30 is held
        // with b's failure: two at 14:00.
        QTest::newRow("quiet hours within a day")
            << 1 << 0 << QStringLiteral("12:00-14:00")
            << QStringList { "1 11:00 F a", "1 12:30 S a", "1 13:00 F b", "1 14:00 C" }
            << QStringList { "a 刷新失败", "* 2" };
        // The reminder due at 23:30 waits until after 07:30; the 07:45 check sends it in the held
        // message and then a further reminder.
        QTest::newRow("a reminder due in them waits with the rest")
            << 1 << 1 << QStringLiteral("23:00-07:30")
            << QStringList { "1 22:30 F a", "1 23:45 C", "2 07:45 C" }
            << QStringList { "a 刷新失败", "* 1 a 仍然刷新失败", "a 仍然刷新失败" };
    }
    void alertsGoOutWhenTheyShould()
    {
        QFETCH(int, after);
        QFETCH(int, remind);
        QFETCH(QString, quiet);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, sent);
        QDateTime now;
        QStringList got;
        // AlertTiming gets a clock returning now and a callback for each message it sends.
        AlertTiming timing([&] { return now; },
            [&](const QString& site, const AlertMessage& message) {
                // A message with an outcome is a single one, recorded as "site outcome".
                if (!message.outcome.isEmpty()) {
                    got << QStringLiteral("%1 %2").arg(site, message.outcome);
                    return;
                }
                // The quiet hours' message: how many, and the one when there is one.
                const QStringList lines = message.text.split(QLatin1Char('\n'));
                // Every line of the held message's text after its first is one held message, so
                // three such lines give "* 3".
                QString one = QStringLiteral("* %1").arg(lines.size() - 1);
                // With one held message, its third " · " field up to "（" is taken as the site and
                // its second as the outcome.
                if (lines.size() == 2)
                    one += QLatin1Char(' ')
                        + lines[1]
                              .section(QStringLiteral(" · "), 2, 2)
                              .section(QStringLiteral("（"), 0, 0)
                        + QLatin1Char(' ') + lines[1].section(QStringLiteral(" · "), 1, 1);
                got << one;
            });
        AlertTiming::Settings settings;
        settings.failuresBefore = after;
        settings.remindHours = remind;
        // "23:00-07:30" becomes the pair 23:00 and 07:30; an empty string leaves the quiet hours
        // unset.
        if (!quiet.isEmpty())
            settings.quiet = std::make_pair(
                QTime::fromString(quiet.section(QLatin1Char('-'), 0, 0), QStringLiteral("HH:mm")),
                QTime::fromString(quiet.section(QLatin1Char('-'), 1, 1), QStringLiteral("HH:mm")));
        timing.setSettings(settings);
        for (const QString& step : steps) {
            const QStringList parts = step.split(QLatin1Char(' '));
            // The step's day number moves the date on, so day 2 falls a day after day 1.
            now = QDateTime(QDate(2026, 12, 13 + parts[0].toInt()),
                QTime::fromString(parts[1], QStringLiteral("HH:mm")));
            // C steps have no fourth word, and value() gives an empty site for them.
            const QString site = parts.value(3);
            // The step's HH:mm text goes in as the message's fourth field.
            AlertMessage message { site, {}, {}, parts[1], {} };
            if (parts[2] == QLatin1String("F")) {
                message.outcome = QStringLiteral("刷新失败");
                timing.failed(site, message);
            } else if (parts[2] == QLatin1String("S")) {
                message.outcome = QStringLiteral("刷新已恢复");
                timing.succeeded(site, message);
            } else if (parts[2] == QLatin1String("W")) {
                message.outcome = QStringLiteral("需要你来登录");
                timing.tell(site, message);
            }
            // check runs after every step, F, S and W included, so anything due at that moment is
            // sent at the step's own time.
            timing.check();
        }
        // Order counts: messages must match one for one in the order sent.
        QCOMPARE(got, sent);
    }
};

// Runs without a GUI application, as no widgets are made.
QTEST_GUILESS_MAIN(tst_AlertTiming)
#include "tst_AlertTiming.moc"
