#pragma once

#include "desktop/HistoryStore.h"

#include <QDialog>

class QBarSet;
class QComboBox;
class QChart;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

namespace ui {

/// "刷新记录" from the lasting record: a chart of the refreshes a day over the last 30 days, and
/// every site's refreshes, newest first, a page at a time, chosen by site, outcome and dates,
/// and exported as CSV.
class RecordWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPage = 500;
    static constexpr int kChartDays = 30;
    static constexpr int kExportPage = 5000;
    static constexpr int kPictureHeight = 220; ///< a failure's picture, shown at most this high
    /// What the chart shows: per day, oldest first, the successes and the failures.
    std::vector<desktop::HistoryStore::Day> chartDays() const { return m_days; }

    RecordWindow(desktop::HistoryStore* store, QWidget* parent = nullptr);

    /// Shows the first page of what is chosen, as the record is now.
    void refill();
    /// Writes what is chosen, every page, to `path`; false when it could not be written.
    bool exportCsv(const QString& path);

private:
    desktop::HistoryStore::Filter filter() const;
    void addPage();
    void drawChart();

    desktop::HistoryStore* m_store;
    QComboBox* m_site;
    QComboBox* m_outcome;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QTableWidget* m_table;
    QLabel* m_totals;
    QChart* m_chart;
    QLabel* m_picture;
    QPushButton* m_more;
    int m_shown = 0;
    bool m_toIsToday = true;
    std::vector<desktop::HistoryStore::Day> m_days;
};

} // namespace ui
