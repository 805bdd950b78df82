#pragma once

#include "refresh/History.h"

#include <QDialog>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QTableWidget;

namespace site {
class Sites;
}

namespace ui {

/// A refresh's outcome and how it was started, in the history's words.
QString outcomeText(const refresh::HistoryEntry& entry);
QString runText(const refresh::HistoryEntry& entry);

/// "刷新记录": the refreshes kept in memory, newest first, with a line of totals. Its text can be
/// selected and copied (Ctrl+C copies the selected rows, tab-separated). With several sites it
/// has a column that names the site, and shows all sites or the one chosen.
class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    using Format = std::function<QString(const refresh::LocalDateTime&)>;
    struct Site {
        int id; ///< the site's, never another's
        QString name;
        const refresh::History* history;
    };
    /// The sites as they are now, in the order of their tabs.
    using Sites = std::function<std::vector<Site>()>;

    HistoryWindow(Sites sites, Format format, QWidget* parent = nullptr);
    /// The history of every one of `sites`, which must outlive it.
    static HistoryWindow* of(const site::Sites* sites, QWidget* parent);

    /// Shows the history as it is now.
    void refill();
    /// The selected rows as text, one a line, columns separated by tabs.
    QString selectedText() const;

private:
    Sites m_sites;
    Format m_format;
    QLabel* m_choiceLabel;
    QComboBox* m_choice;
    QTableWidget* m_table;
    QLabel* m_totals;
};

} // namespace ui
