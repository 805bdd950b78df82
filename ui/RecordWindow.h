#pragma once

#include "desktop/HistoryReader.h"
#include "desktop/HistoryStore.h"

#include <QDialog>
#include <QPixmap>
#include <QPointer>

class QBarSet;
class QComboBox;
class QChart;
class QChartView;
class QDateEdit;
class QLabel;
class QPushButton;
class QSplitter;
class QTableWidget;

namespace ui {

/// "刷新记录" from the lasting record: a chart of the refreshes a day over the last 30 days, and
/// every site's refreshes, newest first, a page at a time, chosen by site, outcome and dates,
/// and exported as CSV. It reads on a thread of its own (a HistoryReader), so the window's
/// thread never waits for the record: what is being read says "正在读取…" meanwhile. New rows
/// come in at the top as they are written, without moving what the person looks at.
class RecordWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPage = 500;
    static constexpr int kChartDays = 30;
    /// The chart's y axis: from 0 to `top` in whole steps of `step`.
    struct AxisSteps {
        qint64 top = 1;
        qint64 step = 1;
        bool operator==(const AxisSteps&) const = default;
    };
    /// At most `steps` steps.
    static AxisSteps axisSteps(qint64 most, int steps = 6);
    /// What the chart shows: per day, oldest first, the successes and the failures.
    std::vector<desktop::HistoryStore::Day> chartDays() const { return m_days; }

    RecordWindow(desktop::HistoryStore* store, QWidget* parent = nullptr);
    ~RecordWindow() override;

    /// Reads anew the first page of what is chosen, the totals, the chart and the sites.
    void refill();
    /// Whether something is still being read.
    bool reading() const;
    /// Writes what is chosen, every page, to `path`, on the reader's thread; exported() tells
    /// how it went.
    void exportCsv(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    /// Everything asked for has been read and shown.
    void loaded();
    /// An export ended: `rows` written to `path`, or `ok` false.
    void exported(bool ok, qint64 rows, const QString& path);

private:
    desktop::HistoryStore::Filter filter() const;
    void start();
    void addPage();
    void drawChart();
    void showTotals();
    void fillRow(int at, const desktop::HistoryStore::Row& row);
    void rowsRead(quint64 token, const desktop::HistoryReader::Page& page);
    void summaryRead(quint64 token, const desktop::HistoryReader::Summary& summary);
    void sitesRead(quint64 token, const std::vector<desktop::HistoryStore::Site>& sites);
    void written(const desktop::HistoryStore::Row& row);
    void dialogSet(const QString& site, qint64 utcMs, const QString& dialog);
    void addSite(const desktop::HistoryStore::Site& site);
    void count(const desktop::HistoryStore::Row& row);
    void insertNew(const desktop::HistoryStore::Row& row);
    void showNewRows();
    void showPicture(int row);
    void fitPicture();
    void stepAxis();
    void settle();

    QPointer<desktop::HistoryStore> m_store;
    QString m_path;
    desktop::HistoryReader* m_reader;
    QComboBox* m_site;
    QComboBox* m_outcome;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QTableWidget* m_table;
    QLabel* m_totals;
    QChart* m_chart;
    QChartView* m_chartView;
    qint64 m_most = 0; // the highest day of the chart
    QSplitter* m_split;
    QWidget* m_picturePane;
    QLabel* m_pictureCaption;
    QLabel* m_picture;
    QPixmap m_shownPicture;
    QPushButton* m_more;
    QPushButton* m_newRows;
    QLabel* m_status;
    bool m_toIsToday = true;
    bool m_started = false;
    // The requests whose answers are awaited (0: none); an answer with another token is stale.
    quint64 m_rowsToken = 0;
    quint64 m_summaryToken = 0;
    quint64 m_sitesToken = 0;
    quint64 m_exportToken = 0;
    bool m_firstPage = false; // the page awaited is the first of what is chosen
    qint64 m_oldestId = 0; // the last row shown, where the next page starts
    // Rows written since the reading began: those newer than what an answer read are added to
    // it when it comes.
    std::vector<desktop::HistoryStore::Row> m_arrived;
    desktop::HistoryStore::Totals m_sums;
    std::vector<desktop::HistoryStore::Day> m_days;
    int m_unseen = 0; // new rows above the view
};

} // namespace ui
