// The text cursor stops blinking after a quiet spell and blinks again at the next key: the
// repaints themselves are counted, so the test fails if Qt's line edits ever stop following the
// flash time.
#include "ui/QuietCursor.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// Paints of the line edit over `ms`.
int paintsDuring(PaintCounter& counter, int ms)
{
    const int before = counter.paints;
    QTest::qWait(ms);
    return counter.paints - before;
}

} // namespace

class tst_QuietCursor : public QObject {
    Q_OBJECT
private slots:
    void init() { QGuiApplication::styleHints()->setCursorFlashTime(1000); }

    void blinkingStopsWhenNobodyTypesAndComesBack()
    {
        QWidget window;
        auto* edit = new QLineEdit(QStringLiteral("http://www.example.com"), &window);
        (new QVBoxLayout(&window))->addWidget(edit);
        PaintCounter counter;
        edit->installEventFilter(&counter);
        auto* quiet = new ui::QuietCursor(&window, std::chrono::milliseconds(1500));
        qApp->installEventFilter(quiet);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());

        QVERIFY2(paintsDuring(counter, 1200) >= 2, "the cursor should blink while in use");
        QTRY_VERIFY(quiet->quiet());
        QCOMPARE(paintsDuring(counter, 1500), 0);
        QVERIFY(edit->hasFocus());

        QTest::keyClick(edit, Qt::Key_End);
        QVERIFY(!quiet->quiet());
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 1000);
        QVERIFY2(paintsDuring(counter, 1200) >= 2, "a key should bring the blinking back");

        // Going away while quiet leaves the desktop's setting as it was.
        QTRY_VERIFY(quiet->quiet());
        delete quiet;
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 1000);
    }

    void blinkingTheDesktopTurnedOffStaysOff()
    {
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        QWidget window;
        auto* edit = new QLineEdit(&window);
        ui::QuietCursor quiet(nullptr, std::chrono::milliseconds(100));
        qApp->installEventFilter(&quiet);
        window.show();
        QTest::qWait(300);
        QTest::keyClick(edit, Qt::Key_A);
        QTest::qWait(300);
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
        QVERIFY(!quiet.quiet());
    }
};

QTEST_MAIN(tst_QuietCursor)
#include "tst_QuietCursor.moc"
