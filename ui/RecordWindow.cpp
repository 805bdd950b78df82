#include "ui/RecordWindow.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStackedBarSeries>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace ui {

namespace {
    template <typename W> W* labelled(const QString& caption, W* widget, QHBoxLayout* row)
    {
        auto* label = new QLabel(caption, widget->parentWidget());
        label->setBuddy(widget);
        widget->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
        row->addWidget(label);
        row->addWidget(widget);
        return widget;
    }
}

RecordWindow::RecordWindow(desktop::HistoryStore* store, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("recordWindow"));
    setWindowTitle(QStringLiteral("刷新记录"));
    resize(820, 600);
    auto* layout = new QVBoxLayout(this);

    auto* choice = new QHBoxLayout;
    m_site = labelled(QStringLiteral("网站(&S)"), new QComboBox(this), choice);
    m_site->setObjectName(QStringLiteral("recordSite"));
    m_outcome = labelled(QStringLiteral("结果(&R)"), new QComboBox(this), choice);
    m_outcome->setObjectName(QStringLiteral("recordOutcome"));
    m_outcome->addItem(QStringLiteral("全部"), QString());
    m_outcome->addItem(QStringLiteral("成功"), QStringLiteral("成功"));
    m_outcome->addItem(QStringLiteral("失败"), QStringLiteral("失败"));
    m_from = labelled(QStringLiteral("从(&F)"), new QDateEdit(this), choice);
    m_from->setObjectName(QStringLiteral("recordFrom"));
    m_to = labelled(QStringLiteral("到(&T)"), new QDateEdit(this), choice);
    m_to->setObjectName(QStringLiteral("recordTo"));
    for (QDateEdit* date : { m_from, m_to }) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    const QDate today = QDate::currentDate();
    m_from->setDate(today.addDays(-desktop::HistoryStore::kKeepDays));
    m_to->setDate(today);
    choice->addStretch(1);
    layout->addLayout(choice);
    connect(m_site, &QComboBox::activated, this, &RecordWindow::refill);
    connect(m_outcome, &QComboBox::activated, this, &RecordWindow::refill);
    connect(m_from, &QDateEdit::dateChanged, this, &RecordWindow::refill);
    connect(m_to, &QDateEdit::dateChanged, this, [this](QDate date) {
        m_toIsToday = date == QDate::currentDate();
        refill();
    });

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignRight);
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    auto* chartView = new QChartView(m_chart, this);
    chartView->setObjectName(QStringLiteral("recordChart"));
    chartView->setAccessibleName(QStringLiteral("最近 30 天每天的刷新次数"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumHeight(160);
    layout->addWidget(chartView);

    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("recordTotals"));
    m_totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_totals);

    m_table = new QTableWidget(0, 8, this);
    m_table->setObjectName(QStringLiteral("recordTable"));
    m_table->setHorizontalHeaderLabels({ QStringLiteral("时间"), QStringLiteral("网站"),
        QStringLiteral("结果"), QStringLiteral("失败原因"), QStringLiteral("方式"),
        QStringLiteral("网页地址"), QStringLiteral("网页提示"), QStringLiteral("用时（毫秒）") });
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Widths from the first rows: measuring every row of a page costs more than it shows.
    m_table->horizontalHeader()->setResizeContentsPrecision(50);
    m_table->setAccessibleName(QStringLiteral("刷新记录"));
    layout->addWidget(m_table, 1);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("recordPicture"));
    m_picture->setAccessibleName(QStringLiteral("失败时的网页"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->hide();
    layout->addWidget(m_picture);
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) {
        const QTableWidgetItem* when = m_table->item(row, 0);
        const QTableWidgetItem* site = m_table->item(row, 1);
        const QString path = when && site
            ? m_store->pictureOf(site->text(), when->data(Qt::UserRole).toLongLong())
            : QString();
        const QPixmap picture(path);
        m_picture->setVisible(!picture.isNull());
        if (!picture.isNull())
            m_picture->setPixmap(picture.scaledToHeight(
                std::min(picture.height(), kPictureHeight), Qt::SmoothTransformation));
    });

    auto* buttons = new QHBoxLayout;
    m_more = new QPushButton(QStringLiteral("更早的记录(&M)"), this);
    m_more->setObjectName(QStringLiteral("recordMore"));
    m_more->setAccessibleName(QStringLiteral("更早的记录"));
    connect(m_more, &QPushButton::clicked, this, &RecordWindow::addPage);
    auto* csv = new QPushButton(QStringLiteral("导出CSV(&E)…"), this);
    csv->setObjectName(QStringLiteral("recordExport"));
    csv->setAccessibleName(QStringLiteral("导出CSV…"));
    connect(csv, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出CSV"),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                + QStringLiteral("/刷新记录.csv"),
            QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty() && !exportCsv(path))
            QMessageBox::warning(this, QStringLiteral("导出CSV"),
                QStringLiteral("无法写入 %1").arg(QDir::toNativeSeparators(path)));
    });
    buttons->addWidget(m_more);
    buttons->addStretch(1);
    buttons->addWidget(csv);
    layout->addLayout(buttons);
    refill();
}

desktop::HistoryStore::Filter RecordWindow::filter() const
{
    desktop::HistoryStore::Filter filter;
    // A site with an id is chosen by it; the rows of before the ids by their host.
    const QStringList site = m_site->currentData().toStringList();
    if (site.size() == 2) {
        filter.siteId = site[0];
        if (site[0].isEmpty())
            filter.site = site[1];
    }
    filter.outcome = m_outcome->currentData().toString();
    filter.fromUtcMs = QDateTime(m_from->date(), QTime(0, 0)).toMSecsSinceEpoch();
    filter.toUtcMs = QDateTime(m_to->date().addDays(1), QTime(0, 0)).toMSecsSinceEpoch() - 1;
    return filter;
}

void RecordWindow::refill()
{
    // "到" left at today moves on with the days: a window kept open past midnight shows the new
    // rows.
    if (m_toIsToday && m_to->date() != QDate::currentDate()) {
        const QSignalBlocker block(m_to);
        m_to->setDate(QDate::currentDate());
    }
    {
        // A site by its id and host: two sites on one host are two entries.
        const QVariant chosen = m_site->currentData();
        const QSignalBlocker block(m_site);
        m_site->clear();
        m_site->addItem(QStringLiteral("全部网站"), QStringList());
        for (const auto& site : m_store->sites()) {
            m_site->addItem(
                site.name.isEmpty() ? site.host : site.name, QStringList { site.id, site.host });
            m_site->setItemData(m_site->count() - 1, site.host, Qt::ToolTipRole);
        }
        m_site->setCurrentIndex(std::max(0, m_site->findData(chosen)));
    }
    m_table->setRowCount(0);
    m_shown = 0;
    addPage();
    drawChart();
    const auto totals = m_store->totals(filter());
    m_totals->setText(
        QStringLiteral("成功 %1 次，失败 %2 次").arg(totals.successes).arg(totals.failures));
}

void RecordWindow::addPage()
{
    const auto rows = m_store->rows(filter(), m_shown, kPage);
    m_table->setRowCount(m_shown + int(rows.size()));
    for (const auto& row : rows) {
        const QStringList cells { row.localText, row.site, row.outcome, row.reason, row.how,
            row.address, row.dialog,
            row.latencyMs < 0 ? QString() : QString::number(row.latencyMs, 'f', 1) };
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 0)
                item->setData(Qt::UserRole, row.utcMs);
            if (c == 2 && row.outcome == QStringLiteral("失败"))
                item->setForeground(Qt::red);
            m_table->setItem(m_shown, c, item);
        }
        ++m_shown;
    }
    m_more->setEnabled(int(rows.size()) == kPage);
    if (m_shown == int(rows.size()))
        m_table->resizeColumnsToContents();
}

// The chosen site's (or all sites') refreshes a day, successes and failures stacked.
void RecordWindow::drawChart()
{
    desktop::HistoryStore::Filter site = filter();
    site.outcome.clear();
    m_days = m_store->perDay(site, kChartDays, QDateTime::currentMSecsSinceEpoch());
    m_chart->removeAllSeries();
    for (QAbstractAxis* axis : m_chart->axes())
        m_chart->removeAxis(axis);
    auto* successes = new QBarSet(QStringLiteral("成功"));
    auto* failures = new QBarSet(QStringLiteral("失败"));
    successes->setColor(QColor(0x2e, 0x9d, 0x4f));
    failures->setColor(QColor(0xd9, 0x3a, 0x3a));
    QStringList dates;
    qint64 most = 0;
    for (const auto& day : m_days) {
        *successes << double(day.successes);
        *failures << double(day.failures);
        dates << day.date.mid(8); // the day of the month; the title gives the months
        most = std::max(most, day.successes + day.failures);
    }
    auto* series = new QStackedBarSeries;
    series->append(successes);
    series->append(failures);
    m_chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(dates);
    QFont small = x->labelsFont();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.75));
    x->setLabelsFont(small);
    if (!m_days.empty())
        m_chart->setTitle(QStringLiteral("最近 %1 天：%2 至 %3")
                              .arg(kChartDays)
                              .arg(m_days.front().date, m_days.back().date));
    auto* y = new QValueAxis;
    y->setRange(0, double(std::max<qint64>(most, 1)));
    y->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(x, Qt::AlignBottom);
    m_chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
}

bool RecordWindow::exportCsv(const QString& path)
{
    // A page at a time straight to the file: a year of five sites fits in no memory twice.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    file.write(desktop::HistoryStore::csvHeader());
    m_store->eachPiece(filter(), kExportPage,
        [&file](const auto& rows) { file.write(desktop::HistoryStore::csvLines(rows)); });
    QApplication::restoreOverrideCursor();
    return file.commit();
}

} // namespace ui
