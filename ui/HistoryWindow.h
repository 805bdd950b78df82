#pragma once

#include "refresh/History.h"

#include <QDialog>
#include <functional>

class QLabel;
class QTableWidget;

namespace ui {

/// "刷新记录": the refreshes kept in memory, newest first, with a line of totals. Its text can be
/// selected and copied (Ctrl+C copies the selected rows, tab-separated).
class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    using Format = std::function<QString(const refresh::LocalDateTime&)>;

    HistoryWindow(const refresh::History& history, Format format, QWidget* parent = nullptr);

    /// Shows the history as it is now.
    void refill();
    /// The selected rows as text, one a line, columns separated by tabs.
    QString selectedText() const;

private:
    const refresh::History& m_history;
    Format m_format;
    QTableWidget* m_table;
    QLabel* m_totals;
};

} // namespace ui
