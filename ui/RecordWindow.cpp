#include "ui/RecordWindow.h"

#include "desktop/HistoryQueries.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCalendarWidget>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedBarSeries>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <optional>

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

    const QString kReading = QStringLiteral("正在读取…");
    constexpr std::size_t kMostArrived = 100000; // rows kept while an answer is awaited
}

RecordWindow::RecordWindow(desktop::HistoryStore* store, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_path(store->path())
    , m_reader(new desktop::HistoryReader(store->path(), this))
{
    setObjectName(QStringLiteral("recordWindow"));
    setWindowTitle(QStringLiteral("刷新记录"));
    // Room for the chart, the rows and a failure's picture, on the screen however it scales.
    QSize size(900, 700);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.92);
    resize(size);
    auto* layout = new QVBoxLayout(this);

    auto* choice = new QHBoxLayout;
    m_site = labelled(QStringLiteral("网站(&S)"), new QComboBox(this), choice);
    m_site->setObjectName(QStringLiteral("recordSite"));
    m_site->addItem(QStringLiteral("全部网站"), QStringList());
    m_outcome = labelled(QStringLiteral("结果(&R)"), new QComboBox(this), choice);
    m_outcome->setObjectName(QStringLiteral("recordOutcome"));
    m_outcome->addItem(QStringLiteral("全部"));
    for (const auto outcome : { refresh::Outcome::Success, refresh::Outcome::Failure })
        m_outcome->addItem(
            QString::fromStdU16String(std::u16string(refresh::outcomeText(outcome))), int(outcome));
    m_from = labelled(QStringLiteral("从(&F)"), new QDateEdit(this), choice);
    m_from->setObjectName(QStringLiteral("recordFrom"));
    m_to = labelled(QStringLiteral("到(&T)"), new QDateEdit(this), choice);
    m_to->setObjectName(QStringLiteral("recordTo"));
    for (QDateEdit* date : { m_from, m_to }) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Weeks begin on Monday in mainland China, where Qt's locale data says Sunday.
        const QLocale here;
        if (here.language() == QLocale::Chinese && here.territory() == QLocale::China)
            date->calendarWidget()->setFirstDayOfWeek(Qt::Monday);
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
    // The chart, the rows and a failure's picture share the height, the person moving the
    // lines between them.
    auto* split = m_split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("recordSplit"));
    split->setChildrenCollapsible(false);
    auto* chartView = m_chartView = new QChartView(m_chart, split);
    chartView->setObjectName(QStringLiteral("recordChart"));
    chartView->setAccessibleName(QStringLiteral("最近 30 天每天的刷新次数"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumHeight(120);
    chartView->installEventFilter(this);
    split->addWidget(chartView);

    auto* rows = new QWidget(split);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_totals = new QLabel(rows);
    m_totals->setObjectName(QStringLiteral("recordTotals"));
    m_totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rowsLayout->addWidget(m_totals);

    m_newRows = new QPushButton(rows);
    m_newRows->setObjectName(QStringLiteral("recordNewRows"));
    m_newRows->setFlat(true);
    m_newRows->setAccessibleName(QStringLiteral("新记录"));
    m_newRows->hide();
    connect(m_newRows, &QPushButton::clicked, this, &RecordWindow::showNewRows);
    rowsLayout->addWidget(m_newRows);

    m_table = new QTableWidget(0, 8, rows);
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
    m_table->setMinimumHeight(100);
    rowsLayout->addWidget(m_table, 1);
    split->addWidget(rows);

    // A failure's picture in a pane of its own below the rows, with when and why.
    m_picturePane = new QWidget(split);
    m_picturePane->setObjectName(QStringLiteral("recordPicturePane"));
    auto* pane = new QVBoxLayout(m_picturePane);
    pane->setContentsMargins(0, 4, 0, 0);
    m_pictureCaption = new QLabel(m_picturePane);
    m_pictureCaption->setObjectName(QStringLiteral("recordPictureCaption"));
    m_pictureCaption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pictureCaption->setWordWrap(true);
    pane->addWidget(m_pictureCaption);
    m_picture = new QLabel(m_picturePane);
    m_picture->setObjectName(QStringLiteral("recordPicture"));
    m_picture->setAccessibleName(QStringLiteral("失败时的网页"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setMinimumHeight(60);
    m_picture->setFrameShape(QFrame::StyledPanel); // a white page stands out from the window
    m_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    pane->addWidget(m_picture, 1);
    split->addWidget(m_picturePane);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 3);
    split->setStretchFactor(2, 2);
    m_picturePane->hide();
    layout->addWidget(split, 1);
    // The chart a third of the height at first, at most 240.
    const int room = height() - 90;
    split->setSizes({ std::min(240, room / 3), room - std::min(240, room / 3), 0 });
    m_picture->installEventFilter(this);
    connect(m_table, &QTableWidget::currentCellChanged, this, &RecordWindow::showPicture);
    // Scrolled back to the top, the new rows are seen.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value == 0 && m_unseen > 0) {
            m_unseen = 0;
            m_newRows->hide();
        }
    });

    auto* buttons = new QHBoxLayout;
    m_more = new QPushButton(QStringLiteral("更早的记录(&M)"), this);
    m_more->setObjectName(QStringLiteral("recordMore"));
    m_more->setAccessibleName(QStringLiteral("更早的记录"));
    m_more->setEnabled(false);
    connect(m_more, &QPushButton::clicked, this, &RecordWindow::addPage);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("recordStatus"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* csv = new QPushButton(QStringLiteral("导出CSV(&E)…"), this);
    csv->setObjectName(QStringLiteral("recordExport"));
    csv->setAccessibleName(QStringLiteral("导出CSV…"));
    connect(csv, &QPushButton::clicked, this, [this] {
        // The record may fail and take this window with it while the dialog is open.
        const QPointer<RecordWindow> self(this);
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出CSV"),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                + QStringLiteral("/刷新记录.csv"),
            QStringLiteral("CSV (*.csv)"));
        if (self && !path.isEmpty())
            exportCsv(path);
    });
    connect(this, &RecordWindow::exported, this, [this](bool ok, qint64 rows, const QString& path) {
        if (ok) {
            m_status->setText(QStringLiteral("已导出 %1 条记录到 %2")
                                  .arg(rows)
                                  .arg(QDir::toNativeSeparators(path)));
            return;
        }
        m_status->clear();
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("导出CSV"),
            QStringLiteral("无法写入 %1").arg(QDir::toNativeSeparators(path)), QMessageBox::Ok,
            this);
        box->setObjectName(QStringLiteral("recordExportFailed"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    buttons->addWidget(m_more);
    buttons->addWidget(m_status, 1);
    buttons->addWidget(csv);
    layout->addLayout(buttons);

    connect(m_reader, &desktop::HistoryReader::rowsRead, this, &RecordWindow::rowsRead);
    connect(m_reader, &desktop::HistoryReader::summaryRead, this, &RecordWindow::summaryRead);
    connect(m_reader, &desktop::HistoryReader::sitesRead, this, &RecordWindow::sitesRead);
    connect(m_reader, &desktop::HistoryReader::exported, this,
        [this](quint64 token, bool ok, qint64 rows, const QString& path) {
            if (token != m_exportToken)
                return;
            m_exportToken = 0;
            emit exported(ok, rows, path);
        });
    connect(store, &desktop::HistoryStore::written, this, &RecordWindow::written);
    connect(store, &desktop::HistoryStore::dialogSet, this, &RecordWindow::dialogSet);
    m_totals->setText(kReading);
    m_chart->setTitle(kReading);
    // A record still being made ready is read once it is.
    if (store->isReady())
        start();
    else
        connect(store, &desktop::HistoryStore::ready, this, &RecordWindow::start);
}

RecordWindow::~RecordWindow() = default;

void RecordWindow::start()
{
    if (std::exchange(m_started, true))
        return;
    m_sitesToken = m_reader->readSites();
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
    if (const QVariant outcome = m_outcome->currentData(); outcome.isValid())
        filter.outcome = refresh::Outcome(outcome.toInt());
    filter.fromUtcMs = QDateTime(m_from->date(), QTime(0, 0)).toMSecsSinceEpoch();
    filter.toUtcMs = QDateTime(m_to->date().addDays(1), QTime(0, 0)).toMSecsSinceEpoch() - 1;
    return filter;
}

bool RecordWindow::reading() const
{
    return !m_started || m_rowsToken != 0 || m_summaryToken != 0 || m_sitesToken != 0;
}

void RecordWindow::refill()
{
    if (!m_started)
        return;
    // "到" left at today moves on with the days: a window kept open past midnight shows the new
    // rows.
    if (m_toIsToday && m_to->date() != QDate::currentDate()) {
        const QSignalBlocker block(m_to);
        m_to->setDate(QDate::currentDate());
    }
    m_table->setRowCount(0);
    m_unseen = 0;
    m_newRows->hide();
    m_arrived.clear();
    m_oldestId = 0;
    m_firstPage = true;
    m_more->setEnabled(false);
    m_totals->setText(kReading);
    m_chart->setTitle(kReading);
    const desktop::HistoryStore::Filter chosen = filter();
    m_rowsToken = m_reader->readRows(chosen, 0, kPage);
    m_summaryToken = m_reader->readSummary(chosen, kChartDays, QDateTime::currentMSecsSinceEpoch());
}

void RecordWindow::addPage()
{
    if (m_rowsToken != 0 || m_oldestId == 0)
        return;
    m_firstPage = false;
    m_more->setEnabled(false);
    m_rowsToken = m_reader->readRows(filter(), m_oldestId, kPage);
}

// The time as the chart and the dates show days (yyyy-MM-dd, then HH:mm:ss), the site by its
// name (its host where the row has none).
void RecordWindow::fillRow(int at, const desktop::HistoryStore::Row& row)
{
    const QStringList cells { QDateTime::fromMSecsSinceEpoch(row.utcMs).toString(
                                  QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        row.siteName.isEmpty() ? row.site : row.siteName, desktop::HistoryStore::outcomeText(row),
        desktop::HistoryStore::reasonText(row), desktop::HistoryStore::howText(row), row.address,
        row.dialog, row.latencyMs < 0 ? QString() : QString::number(row.latencyMs, 'f', 1) };
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        if (c == 0) {
            item->setData(Qt::UserRole, row.utcMs);
            item->setToolTip(row.localText); // as the program showed it then
        }
        if (c == 1) {
            item->setData(Qt::UserRole, row.site);
            item->setToolTip(row.site);
        }
        if (c == 2 && row.outcome == refresh::Outcome::Failure)
            item->setForeground(Qt::red);
        m_table->setItem(at, c, item);
    }
}

void RecordWindow::rowsRead(quint64 token, const desktop::HistoryReader::Page& page)
{
    if (token != m_rowsToken)
        return; // asked before the choice changed
    m_rowsToken = 0;
    const int shown = m_table->rowCount();
    m_table->setRowCount(shown + int(page.rows.size()));
    for (std::size_t i = 0; i < page.rows.size(); ++i)
        fillRow(shown + int(i), page.rows[i]);
    if (!page.rows.empty())
        m_oldestId = page.rows.back().id;
    m_more->setEnabled(!page.last);
    if (m_firstPage) {
        m_firstPage = false;
        // What was written while the page was read, newest on top.
        const desktop::HistoryStore::Filter chosen = filter();
        for (const auto& row : m_arrived)
            if (row.id > page.newestId && desktop::historyQueries::matches(chosen, row))
                insertNew(row);
        m_table->resizeColumnsToContents();
    }
    settle();
}

void RecordWindow::summaryRead(quint64 token, const desktop::HistoryReader::Summary& summary)
{
    if (token != m_summaryToken)
        return;
    m_summaryToken = 0;
    m_sums = summary.totals;
    m_days = summary.days;
    // What was written while it was read.
    const desktop::HistoryStore::Filter chosen = filter();
    for (const auto& row : m_arrived)
        if (row.id > summary.newestId && desktop::historyQueries::matches(chosen, row))
            count(row);
    showTotals();
    drawChart();
    settle();
}

void RecordWindow::sitesRead(quint64 token, const std::vector<desktop::HistoryStore::Site>& sites)
{
    if (token != m_sitesToken)
        return;
    m_sitesToken = 0;
    for (const auto& site : sites)
        addSite(site);
    for (const auto& row : m_arrived)
        addSite({ row.siteId, row.siteName, row.site });
    settle();
}

// Once nothing is awaited: what arrived meanwhile is in every part shown.
void RecordWindow::settle()
{
    if (reading())
        return;
    m_arrived.clear();
    emit loaded();
}

// A site in the list once, by its id (its name shown, the host in its tooltip); a site whose
// name changed is shown by the newer name.
void RecordWindow::addSite(const desktop::HistoryStore::Site& site)
{
    const QStringList key { site.id, site.id.isEmpty() ? site.host : QString() };
    const QString shown = site.name.isEmpty() ? site.host : site.name;
    for (int i = 1; i < m_site->count(); ++i) {
        const QStringList each = m_site->itemData(i).toStringList();
        if (each.value(0) == key[0] && (!key[0].isEmpty() || each.value(1) == site.host)) {
            m_site->setItemText(i, shown);
            m_site->setItemData(i, site.host, Qt::ToolTipRole);
            return;
        }
    }
    int at = 1;
    while (at < m_site->count() && m_site->itemText(at) < shown)
        ++at;
    m_site->insertItem(at, shown, QStringList { site.id, site.host });
    m_site->setItemData(at, site.host, Qt::ToolTipRole);
}

// The page's dialog that came after its row was written, into the row where it is shown.
void RecordWindow::dialogSet(const QString& site, qint64 utcMs, const QString& dialog)
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* time = m_table->item(row, 0);
        const QTableWidgetItem* where = m_table->item(row, 1);
        if (time && where && time->data(Qt::UserRole).toLongLong() == utcMs
            && where->data(Qt::UserRole).toString() == site) {
            if (QTableWidgetItem* cell = m_table->item(row, 6))
                cell->setText(dialog);
            return;
        }
    }
}

// A row just written: into each part already read, when it is of what is chosen; kept for the
// parts still being read.
void RecordWindow::written(const desktop::HistoryStore::Row& row)
{
    if (!m_started)
        return;
    if (m_toIsToday && m_to->date() != QDate::currentDate()) {
        refill(); // a new day: "到" moves on, and all is read anew
        return;
    }
    if (reading() && m_arrived.size() < kMostArrived)
        m_arrived.push_back(row);
    if (m_sitesToken == 0)
        addSite({ row.siteId, row.siteName, row.site });
    const desktop::HistoryStore::Filter chosen = filter();
    if (!desktop::historyQueries::matches(chosen, row))
        return;
    if (m_summaryToken == 0) {
        count(row);
        showTotals();
        drawChart();
    }
    if (m_rowsToken == 0 || !m_firstPage)
        insertNew(row);
}

void RecordWindow::count(const desktop::HistoryStore::Row& row)
{
    const bool success = row.outcome == refresh::Outcome::Success;
    const bool failure = row.outcome == refresh::Outcome::Failure;
    m_sums.successes += success;
    m_sums.failures += failure;
    const QString day = QDateTime::fromMSecsSinceEpoch(row.utcMs).date().toString(Qt::ISODate);
    for (auto& d : m_days)
        if (d.date == day) {
            d.successes += success;
            d.failures += failure;
        }
}

// On top, without moving the view: a person looking further down (or at a chosen row) keeps
// seeing the same rows, and is told of the new ones above.
void RecordWindow::insertNew(const desktop::HistoryStore::Row& row)
{
    QScrollBar* bar = m_table->verticalScrollBar();
    const int value = bar->value();
    const bool following = value == 0 && m_table->currentRow() < 0;
    m_table->insertRow(0);
    fillRow(0, row);
    if (following)
        return;
    bar->setValue(value + 1);
    ++m_unseen;
    m_newRows->setText(QStringLiteral("有 %1 条新记录，点此查看").arg(m_unseen));
    m_newRows->setAccessibleName(m_newRows->text());
    m_newRows->show();
}

void RecordWindow::showNewRows()
{
    m_unseen = 0;
    m_newRows->hide();
    m_table->scrollToTop();
}

void RecordWindow::showTotals()
{
    m_totals->setText(
        QStringLiteral("成功 %1 次，失败 %2 次").arg(m_sums.successes).arg(m_sums.failures));
}

void RecordWindow::showPicture(int row)
{
    const QTableWidgetItem* when = m_table->item(row, 0);
    const QTableWidgetItem* site = m_table->item(row, 1);
    const QString path = when && site
        ? desktop::HistoryStore::pictureOf(
            m_path, site->data(Qt::UserRole).toString(), when->data(Qt::UserRole).toLongLong())
        : QString();
    m_shownPicture = QPixmap(path);
    if (m_shownPicture.isNull()) {
        m_picturePane->hide();
        return;
    }
    if (m_picturePane->isHidden()) {
        // Shown anew: two fifths of what the chart leaves, the rows keep the rest.
        QList<int> sizes = m_split->sizes();
        m_picturePane->show();
        const int room = sizes.value(1) + sizes.value(2);
        m_split->setSizes({ sizes.value(0), room - room * 2 / 5, room * 2 / 5 });
    }
    const QTableWidgetItem* reason = m_table->item(row, 3);
    m_pictureCaption->setText(
        QStringLiteral("失败时的网页：%1　%2　%3")
            .arg(when->text(), site->text(),
                reason && !reason->text().isEmpty() ? reason->text() : QStringLiteral("原因不明")));
    m_picture->setAccessibleDescription(m_pictureCaption->text());
    fitPicture();
}

// The picture as large as its pane lets it be, never larger than it is.
void RecordWindow::fitPicture()
{
    if (m_shownPicture.isNull())
        return;
    const QSize room = m_picture->size().boundedTo(m_shownPicture.size());
    m_picture->setPixmap(
        m_shownPicture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

bool RecordWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_picture && event->type() == QEvent::Resize)
        fitPicture();
    if (watched == m_chartView && event->type() == QEvent::Resize)
        stepAxis();
    return QDialog::eventFilter(watched, event);
}

RecordWindow::AxisSteps RecordWindow::axisSteps(qint64 most, int steps)
{
    qint64 step = 1;
    for (qint64 power = 1;; power *= 10) {
        const qint64 each[] = { power, 2 * power, 5 * power };
        const auto fits = std::find_if(
            std::begin(each), std::end(each), [&](qint64 s) { return s * steps >= most; });
        if (fits != std::end(each)) {
            step = *fits;
            break;
        }
    }
    const qint64 top = std::max<qint64>(1, (most + step - 1) / step) * step;
    return { top, step };
}

// The chosen site's (or all sites') refreshes a day of the chosen outcome, successes and
// failures stacked.
void RecordWindow::drawChart()
{
    m_chart->removeAllSeries();
    // Drawn anew at every row that comes: the axes the chart lets go of are deleted here.
    for (QAbstractAxis* axis : m_chart->axes()) {
        m_chart->removeAxis(axis);
        delete axis;
    }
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
    // Only what the outcome chosen counts, as the totals above it.
    const std::optional<refresh::Outcome> outcome = filter().outcome;
    auto* series = new QStackedBarSeries;
    if (outcome != refresh::Outcome::Failure)
        series->append(successes);
    else
        delete successes;
    if (outcome != refresh::Outcome::Success)
        series->append(failures);
    else
        delete failures;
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
    m_most = most;
    auto* y = new QValueAxis;
    y->setMinorTickCount(0);
    y->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(x, Qt::AlignBottom);
    m_chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    stepAxis();
}

// Whole, even steps from 0: 1, 2 or 5 times a power of ten, up to the first step at or above
// the highest day; fewer where the chart is too low for six labels.
void RecordWindow::stepAxis()
{
    const auto axes = m_chart->axes(Qt::Vertical);
    auto* y = axes.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(axes.front());
    if (!y)
        return;
    const int label = QFontMetrics(y->labelsFont()).height();
    const int steps = std::clamp(int(m_chart->plotArea().height()) / (2 * label), 2, 6);
    const AxisSteps chosen = axisSteps(m_most, steps);
    y->setRange(0, double(chosen.top));
    y->setTickCount(int(chosen.top / chosen.step) + 1);
}

void RecordWindow::exportCsv(const QString& path)
{
    m_status->setText(QStringLiteral("正在导出…"));
    m_exportToken = m_reader->exportCsv(filter(), path);
}

} // namespace ui
