// The record window on a record of its own: it reads on a thread of its own, so the window's
// thread goes on while a long read runs; new rows come in at the top without moving the
// person's place; answers to a choice already changed are dropped; the export says where it
// went and how many rows.
#include "desktop/HistoryQueries.h"
#include "desktop/HistoryStore.h"
#include "ui/RecordWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBarSet>
#include <QCalendarWidget>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedBarSeries>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

using desktop::HistoryStore;

namespace {
constexpr qint64 kMinute = 60000;

// `rows` rows of 4 sites a minute apart up to a minute ago, every tenth a failure, in one
// transaction on a connection of its own.
void makeRecord(const QString& path, int rows)
{
    {
        HistoryStore store(path);
        QVERIFY(store.open());
        store.flush();
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "make");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("BEGIN")));
        query.prepare(QStringLiteral(
            "INSERT INTO refreshes (utc_ms, local_text, site, outcome, reason, how, address, "
            "dialog, latency_ms, site_id, site_name) VALUES (?, ?, ?, ?, '', ?, '', '', NULL, ?, "
            "?)"));
        const qint64 last = QDateTime::currentMSecsSinceEpoch() - kMinute;
        for (int i = 0; i < rows; ++i) {
            const qint64 utcMs = last - qint64(rows - 1 - i) * kMinute;
            query.addBindValue(utcMs);
            query.addBindValue(QString::number(i));
            query.addBindValue(QStringLiteral("site%1.example").arg(i % 4));
            query.addBindValue(desktop::historyQueries::outcomeCode(
                i % 10 == 0 ? refresh::Outcome::Failure : refresh::Outcome::Success));
            query.addBindValue(desktop::historyQueries::howCode(true, refresh::RunReason::Period));
            query.addBindValue(QStringLiteral("id-%1").arg(i % 4));
            query.addBindValue(QStringLiteral("网站%1").arg(i % 4));
            QVERIFY(query.exec());
        }
        QVERIFY(query.exec(QStringLiteral("COMMIT")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make"));
}

HistoryStore::Row newRow(int n)
{
    HistoryStore::Row row;
    row.utcMs = QDateTime::currentMSecsSinceEpoch();
    row.localText = QStringLiteral("new %1").arg(n);
    row.site = QStringLiteral("site0.example");
    row.siteId = QStringLiteral("id-0");
    row.siteName = QStringLiteral("网站0");
    row.outcome = refresh::Outcome::Success;
    row.automatic = true;
    return row;
}
}

class tst_RecordWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("history.sqlite")); }

    template <typename T> static T* control(QWidget* window, const char* name)
    {
        return window->findChild<T*>(QLatin1String(name));
    }

private slots:
    void cleanup()
    {
        for (const char* suffix : { "", "-wal", "-shm" })
            QFile::remove(path() + QLatin1String(suffix));
    }

    // A record big enough that reading its totals and chart takes a while, opened while the
    // store's own start-up check and retention run: the window's thread keeps turning.
    void theWindowsThreadTurnsWhileItReads()
    {
        makeRecord(path(), 300000);
        HistoryStore store(path());
        QVERIFY(store.open());
        int ticks = 0, whileReading = 0;
        std::unique_ptr<ui::RecordWindow> window;
        QTimer tick;
        tick.setInterval(2);
        connect(&tick, &QTimer::timeout, this, [&] {
            ++ticks;
            if (window && window->reading())
                ++whileReading;
        });
        tick.start();
        window = std::make_unique<ui::RecordWindow>(&store);
        window->show();
        QVERIFY(window->reading());
        QCOMPARE(
            control<QLabel>(window.get(), "recordTotals")->text(), QStringLiteral("正在读取…"));
        QSignalSpy loaded(window.get(), &ui::RecordWindow::loaded);
        QVERIFY(loaded.wait(60000));
        qInfo("%d ticks while the window read", whileReading);
        QVERIFY2(whileReading >= 3, qPrintable(QString::number(whileReading)));
        QCOMPARE(control<QLabel>(window.get(), "recordTotals")->text(),
            QStringLiteral("成功 270000 次，失败 30000 次"));
        QCOMPARE(control<QTableWidget>(window.get(), "recordTable")->rowCount(),
            ui::RecordWindow::kPage);
    }

    // Two pages read, a row chosen far down and scrolled to: rows written meanwhile come in at
    // the top; the pages, the chosen row and the rows in view stay; the person is told.
    void newRowsKeepThePlace()
    {
        makeRecord(path(), 1200);
        HistoryStore store(path());
        QVERIFY(store.open());
        ui::RecordWindow window(&store);
        window.resize(800, 600);
        window.show();
        QSignalSpy loaded(&window, &ui::RecordWindow::loaded);
        QVERIFY(loaded.wait(20000));
        auto* table = control<QTableWidget>(&window, "recordTable");
        control<QPushButton>(&window, "recordMore")->click();
        QVERIFY(loaded.wait(20000));
        QCOMPARE(table->rowCount(), 2 * ui::RecordWindow::kPage);
        table->setCurrentCell(700, 0);
        table->scrollToItem(table->item(690, 0), QAbstractItemView::PositionAtTop);
        const QString chosen = table->item(700, 0)->text();
        const QString topShown = table->item(table->rowAt(0), 0)->text();
        for (int i = 0; i < 5; ++i)
            store.add(newRow(i));
        QTRY_COMPARE(table->rowCount(), 2 * ui::RecordWindow::kPage + 5);
        QCOMPARE(table->item(0, 0)->toolTip(), QStringLiteral("new 4")); // newest on top
        QCOMPARE(table->item(table->currentRow(), 0)->text(), chosen);
        QCOMPARE(table->item(table->rowAt(0), 0)->text(), topShown);
        auto* news = control<QPushButton>(&window, "recordNewRows");
        QVERIFY(news->isVisible());
        QVERIFY(news->text().contains(QStringLiteral("5 条新记录")));
        QCOMPARE(control<QLabel>(&window, "recordTotals")->text(),
            QStringLiteral("成功 1085 次，失败 120 次"));
        news->click();
        QCOMPARE(table->rowAt(0), 0);
        QVERIFY(!news->isVisible());
        QCOMPARE(table->item(table->currentRow(), 0)->text(), chosen);
    }

    // The choice changed twice before anything was read: only the last choice's rows show.
    void answersToAnEarlierChoiceAreDropped()
    {
        makeRecord(path(), 2000);
        HistoryStore store(path());
        QVERIFY(store.open());
        ui::RecordWindow window(&store);
        window.show();
        QSignalSpy loaded(&window, &ui::RecordWindow::loaded);
        auto* outcome = control<QComboBox>(&window, "recordOutcome");
        for (int index : { 2, 0, 1 }) {
            outcome->setCurrentIndex(index);
            emit outcome->activated(index);
        }
        QTRY_VERIFY(!window.reading());
        auto* table = control<QTableWidget>(&window, "recordTable");
        QCOMPARE(table->rowCount(), ui::RecordWindow::kPage);
        for (int row = 0; row < table->rowCount(); ++row)
            QCOMPARE(table->item(row, 2)->text(), QStringLiteral("成功"));
        QCOMPARE(control<QLabel>(&window, "recordTotals")->text(),
            QStringLiteral("成功 1800 次，失败 0 次"));
    }

    // The chart counts what the outcome chosen counts, as the totals above it do, on an axis
    // of whole, even steps.
    void theChartFollowsTheOutcome()
    {
        makeRecord(path(), 2000);
        HistoryStore store(path());
        QVERIFY(store.open());
        ui::RecordWindow window(&store);
        window.show();
        QTRY_VERIFY(!window.reading());
        auto* outcome = control<QComboBox>(&window, "recordOutcome");
        outcome->setCurrentIndex(2); // 失败
        emit outcome->activated(2);
        QTRY_VERIFY(!window.reading());
        qint64 successes = 0, failures = 0, most = 0;
        for (const auto& day : window.chartDays()) {
            successes += day.successes;
            failures += day.failures;
            most = std::max(most, day.successes + day.failures);
        }
        QCOMPARE(successes, 0);
        QCOMPARE(failures, 200);
        QCOMPARE(control<QLabel>(&window, "recordTotals")->text(),
            QStringLiteral("成功 0 次，失败 200 次"));
        auto* chart = control<QChartView>(&window, "recordChart")->chart();
        const auto bars = chart->series();
        QCOMPARE(bars.size(), 1);
        const auto sets = static_cast<QStackedBarSeries*>(bars[0])->barSets();
        QCOMPARE(sets.size(), 1);
        QCOMPARE(sets[0]->label(), QStringLiteral("失败"));
        auto* y = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
        QVERIFY(y);
        // Whole steps from 0 to at least the highest day, each label a whole number.
        QCOMPARE(y->min(), 0.0);
        QVERIFY(y->max() >= double(most));
        const double step = y->max() / (y->tickCount() - 1);
        QCOMPARE(step, std::round(step));
        QVERIFY(y->tickCount() >= 3);
    }

    void theAxisStepsAreWholeAndEven_data()
    {
        QTest::addColumn<qint64>("most");
        QTest::addColumn<qint64>("top");
        QTest::addColumn<qint64>("step");
        QTest::newRow("nothing") << qint64(0) << qint64(1) << qint64(1);
        QTest::newRow("1") << qint64(1) << qint64(1) << qint64(1);
        QTest::newRow("6") << qint64(6) << qint64(6) << qint64(1);
        QTest::newRow("7: 0 2 4 6 8") << qint64(7) << qint64(8) << qint64(2);
        QTest::newRow("13") << qint64(13) << qint64(15) << qint64(5);
        QTest::newRow("100") << qint64(100) << qint64(100) << qint64(20);
        QTest::newRow("a day of 20 sites a minute")
            << qint64(28800) << qint64(30000) << qint64(5000);
    }
    void theAxisStepsAreWholeAndEven()
    {
        QFETCH(qint64, most);
        QFETCH(qint64, top);
        QFETCH(qint64, step);
        QCOMPARE(ui::RecordWindow::axisSteps(most), (ui::RecordWindow::AxisSteps { top, step }));
    }

    // One way of writing dates and times, as the chart and the choice of dates write them; a
    // site by its name, its host in the tooltip (old rows have only the host); a failure's
    // picture in a pane of its own, with when and why; every control named by its caption.
    void theWindowSpeaksAsThePersonKnowsIt()
    {
        makeRecord(path(), 10);
        HistoryStore store(path());
        QVERIFY(store.open());
        HistoryStore::Row old = newRow(0);
        old.siteId.clear();
        old.siteName.clear();
        old.outcome = refresh::Outcome::Failure;
        old.reason = refresh::FailReason::LoggedOut;
        store.add(old);
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        store.addPicture(old.site, old.utcMs, picture);
        store.flush();
        ui::RecordWindow window(&store);
        window.resize(820, 600);
        window.show();
        QTRY_VERIFY(!window.reading());
        auto* table = control<QTableWidget>(&window, "recordTable");
        const QRegularExpression time(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
        for (int row = 0; row < table->rowCount(); ++row)
            QVERIFY2(time.match(table->item(row, 0)->text()).hasMatch(),
                qPrintable(table->item(row, 0)->text()));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("site0.example")); // the old row
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("网站%1").arg(9 % 4));
        QCOMPARE(table->item(1, 1)->toolTip(), QStringLiteral("site%1.example").arg(9 % 4));
        QCOMPARE(control<QDateEdit>(&window, "recordTo")->text(),
            QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
        QVERIFY(control<QChartView>(&window, "recordChart")
                    ->chart()
                    ->title()
                    .contains(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
        // The failure's picture, below the table, which keeps the larger part.
        auto* pane = control<QWidget>(&window, "recordPicturePane");
        QVERIFY(!pane->isVisible());
        table->setCurrentCell(0, 0);
        QTRY_VERIFY(pane->isVisible());
        const QString caption = control<QLabel>(&window, "recordPictureCaption")->text();
        QVERIFY2(caption.contains(table->item(0, 0)->text())
                && caption.contains(QStringLiteral("需要重新登录")),
            qPrintable(caption));
        QVERIFY(!control<QLabel>(&window, "recordPicture")->pixmap().isNull());
        QVERIFY(table->height() >= pane->height());
        table->setCurrentCell(1, 0);
        QTRY_VERIFY(!pane->isVisible());
        // Every control a person can reach, by its caption.
        for (QWidget* control : window.findChildren<QWidget*>()) {
            if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QComboBox*>(control)
                && !qobject_cast<QDateEdit*>(control) && !qobject_cast<QTableWidget*>(control)
                && !qobject_cast<QChartView*>(control))
                continue;
            if (!control->isVisibleTo(&window) || control->width() == 0)
                continue; // the table's corner, with no row header beside it
            QVERIFY2(!control->accessibleName().isEmpty(),
                control->metaObject()->className() + QByteArray(" ")
                    + control->objectName().toUtf8());
        }
    }

    // The export runs on the reader's thread, and says where the file went and how many rows.
    // In a mainland Chinese locale the date choices' calendars begin their weeks on Monday.
    void calendarsBeginOnMondayInChina()
    {
        HistoryStore store(path());
        QVERIFY(store.open());
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        ui::RecordWindow window(&store);
        QLocale::setDefault(before);
        for (const char* name : { "recordFrom", "recordTo" })
            QCOMPARE(
                control<QDateEdit>(&window, name)->calendarWidget()->firstDayOfWeek(), Qt::Monday);
    }

    void theExportSaysWhereAndHowMany()
    {
        makeRecord(path(), 1234);
        HistoryStore store(path());
        QVERIFY(store.open());
        ui::RecordWindow window(&store);
        window.show();
        QTRY_VERIFY(!window.reading());
        QSignalSpy exported(&window, &ui::RecordWindow::exported);
        const QString file = dir.filePath(QStringLiteral("导出.csv"));
        window.exportCsv(file);
        QVERIFY(exported.wait(20000));
        QCOMPARE(exported.at(0).at(0).toBool(), true);
        QCOMPARE(exported.at(0).at(1).toLongLong(), 1234);
        QVERIFY(control<QLabel>(&window, "recordStatus")
                    ->text()
                    .startsWith(QStringLiteral("已导出 1234 条记录到 ")));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().count("\r\n"), 1235);
        // A file that cannot be written is said.
        window.exportCsv(dir.filePath(QStringLiteral("no/such/folder/x.csv")));
        QVERIFY(exported.wait(20000));
        QCOMPARE(exported.at(1).at(0).toBool(), false);
        auto* box = window.findChild<QMessageBox*>(QStringLiteral("recordExportFailed"));
        QVERIFY(box && box->isVisible());
        box->close();
    }
};

QTEST_MAIN(tst_RecordWindow)
#include "tst_RecordWindow.moc"
