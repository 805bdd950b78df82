// The two halves of the crash handler: a failure escaping an event handler is shown and the
// program goes on; a fatal failure leaves a report with a stack trace and ends the process.
#include "app/Application.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <stdexcept>

class tst_CrashHandler : public QObject {
    Q_OBJECT

private slots:
    // The slot throws out of a click. The program must show the exception's text in a message box
    // and keep running, and a second click checks that the first failure left nothing broken.
    void failureInHandlerIsShownAndProgramGoesOn()
    {
        QPushButton failing(QStringLiteral("fail"));
        int clicks = 0;
        connect(&failing, &QPushButton::clicked, this, [&] {
            ++clicks;
            throw std::runtime_error("the page went away");
        });
        failing.show();
        QVERIFY(QTest::qWaitForWindowExposed(&failing));

        QTest::mouseClick(&failing, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QMessageBox* dialog = nullptr;
        // The dialog is looked up by object name among the application's children, or else taken
        // as any visible top-level message box; QTRY_VERIFY retries until one appears.
        QTRY_VERIFY((dialog = qApp->findChild<QMessageBox*>(QStringLiteral("failureDialog")))
            || (dialog = findDialog()));
        QCOMPARE(dialog->text(), QStringLiteral("the page went away"));
        dialog->accept();

        // Still responding: events and timers are delivered, the same handler runs again.
        bool timerFired = false;
        QTimer::singleShot(10, this, [&] { timerFired = true; });
        QTRY_VERIFY(timerFired);
        QTest::mouseClick(&failing, Qt::LeftButton);
        QCOMPARE(clicks, 2);
        // The second throw must bring up a fresh dialog; accepting it closes that dialog before
        // the next test.
        QTRY_VERIFY(findDialog());
        findDialog()->accept();
    }

    void fatalFailureWritesReport_data()
    {
        // Each row gives the helper's mode, the signal the process must end by, and a function
        // name that must appear in both the standard error and the report.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("segmentation fault") << "segv" << SIGSEGV << "faultInDeepFunction";
        QTest::newRow("uncaught exception") << "throw" << SIGABRT << "throwFromHelper";
        QTest::newRow("abort") << "abort" << SIGABRT << "abortFromHelper";
#if !defined(__SANITIZE_ADDRESS__) // the sanitizer reports a double free itself
        QTest::newRow("double free") << "double-free" << SIGABRT << "freeTwiceInHelper";
#endif
    }
    void fatalFailureWritesReport()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(QString, mentions);
        QTemporaryDir dir;
        const QString reportDir = dir.filePath(QStringLiteral("state/reports"));
        QProcess helper;
        QElapsedTimer clock;
        clock.start();
        // The helper named by CRASH_HELPER gets the mode and a report directory that does not
        // exist yet, so the crash path itself must create it.
        helper.start(QStringLiteral(CRASH_HELPER), { mode, reportDir });
        QVERIFY(helper.waitForFinished(60000));
        const qint64 took = clock.elapsed();
        const QString stderrText = QString::fromLocal8Bit(helper.readAllStandardError());
        // The process ends the way the signal ends it, so the shell and the desktop see a crash.
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        // After a crash exit, QProcess gives the ending signal as the exit code: SIGSEGV for the
        // segmentation fault, SIGABRT for the other rows.
        QVERIFY2(helper.exitCode() == signal, qPrintable(stderrText));
        // The 60-second wait is only a ceiling; the report and the exit must come within 5
        // seconds.
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
        QVERIFY2(stderrText.contains(mentions), qPrintable(stderrText));

        // The temporary directory is new for every row, so exactly one crash-*.txt means this
        // crash wrote one report.
        const QStringList reports = QDir(reportDir).entryList({ QStringLiteral("crash-*.txt") });
        QCOMPARE(reports.size(), 1);
        QFile report(QDir(reportDir).filePath(reports.first()));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(report.readAll());
        QVERIFY2(text.contains(mentions), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Stack trace")));
        if (mode == QLatin1String("throw"))
            QVERIFY2(text.contains(QStringLiteral("nobody caught this")), qPrintable(text));
    }

private:
    // Returns the first visible top-level QMessageBox, or null when none is shown.
    static QMessageBox* findDialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                return box;
        return nullptr;
    }
};

int main(int argc, char** argv)
{
    // The test runs inside app::Application, so the exception from the click meets that
    // application's handling.
    app::Application application(argc, argv);
    tst_CrashHandler test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_CrashHandler.moc"
