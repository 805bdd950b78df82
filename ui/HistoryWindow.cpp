/*
 * A dialog lists the refresh history of all sites, or of one chosen site, newest first, above
 * totals of successes and failures and the time of the last success. The site list and the time
 * formatting come in as functions. Each refill() calls the site function afresh and rebuilds the
 * choices, rows and totals from what it returns, and of() builds both functions from a
 * site::Sites. Rows point into the histories and are used only inside refill(). Ctrl+C copies the
 * visible cells of the selected rows as tab-separated lines.
 */
#include "ui/HistoryWindow.h"

#include "site/SiteSession.h"
#include "site/Sites.h"
#include "site/Timestamp.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

namespace ui {

namespace {
    constexpr int kSiteColumn = 5;

    // Compares field by field from year down to millisecond, so a later day counts as later
    // whatever the hours are.
    bool earlier(const refresh::LocalDateTime& a, const refresh::LocalDateTime& b)
    {
        return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond)
            < std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond);
    }
}

QString outcomeText(const refresh::HistoryEntry& e)
{
    return QString::fromStdU16String(std::u16string(refresh::outcomeText(refresh::outcomeOf(e))));
}

QString runText(const refresh::HistoryEntry& e)
{
    return QString::fromStdU16String(std::u16string(refresh::startText(e.automatic, e.reason)));
}

HistoryWindow::HistoryWindow(Sites sites, Format format, QWidget* parent)
    : QDialog(parent)
    , m_sites(std::move(sites))
    , m_format(std::move(format))
{
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("刷新记录"));
    resize(640, 360);
    auto* layout = new QVBoxLayout(this);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("historyTotals"));
    m_totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_choiceLabel = new QLabel(QStringLiteral("网站"), this);
    m_choice = new QComboBox(this);
    m_choice->setObjectName(QStringLiteral("historySite"));
    m_choice->setAccessibleName(m_choiceLabel->text());
    m_choiceLabel->setBuddy(m_choice);
    auto* choiceRow = new QHBoxLayout;
    choiceRow->addWidget(m_choiceLabel);
    choiceRow->addWidget(m_choice, 1);
    layout->addLayout(choiceRow);
    // activated fires only when the person picks a site, not on the changes refill() makes itself.
    connect(m_choice, &QComboBox::activated, this, [this] { refill(); });
    m_table = new QTableWidget(0, 7, this);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setHorizontalHeaderLabels({ QStringLiteral("时间"), QStringLiteral("结果"),
        QStringLiteral("方式"), QStringLiteral("网页地址"), QStringLiteral("网页提示"),
        QStringLiteral("网站"), QStringLiteral("失败原因") });
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setAccessibleName(QStringLiteral("刷新记录"));
    layout->addWidget(m_totals);
    layout->addWidget(m_table, 1);

    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    // The action is added to the table with this context, so Copy works only while the focus is in
    // the table.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this,
        [this] { QApplication::clipboard()->setText(selectedText()); });
    m_table->addAction(copy);
    refill();
}

void HistoryWindow::refill()
{
    // The site list is asked for anew on each refill, so sites added or removed since the last
    // refill show up.
    const std::vector<Site> sites = m_sites();
    // The choice: all sites, or one of them, which stays chosen while the others come, go or
    // move; when it goes, all are shown.
    const bool several = sites.size() > 1;
    // The chosen site's id is kept before the list is cleared. If that site is gone, findData
    // gives -1 and the choice falls back to 0, all sites.
    const QVariant chosen = m_choice->currentData();
    {
        const QSignalBlocker block(m_choice);
        m_choice->clear();
        m_choice->addItem(QStringLiteral("全部网站"));
        for (const Site& site : sites)
            m_choice->addItem(site.name, site.id);
        m_choice->setCurrentIndex(std::max(0, m_choice->findData(chosen)));
    }
    m_choiceLabel->setVisible(several);
    m_choice->setVisible(several);
    // With a single site, the site column and the choice are hidden, and copying leaves that
    // column out too.
    m_table->setColumnHidden(kSiteColumn, !several);

    struct Row {
        const refresh::HistoryEntry* entry;
        const QString* site;
    };
    std::vector<Row> rows;
    std::size_t successes = 0, failures = 0;
    std::optional<refresh::LocalDateTime> lastSuccess;
    for (std::size_t s = 0; s < sites.size(); ++s) {
        // Item 0 is all sites, so item k is site k − 1. This works only because the choices were
        // added in the same order as sites.
        if (m_choice->currentIndex() > 0 && int(s) != m_choice->currentIndex() - 1)
            continue;
        const refresh::History& history = *sites[s].history;
        for (std::size_t i = 0; i < history.size(); ++i)
            rows.push_back({ &history.at(i), &sites[s].name });
        successes += history.successes();
        failures += history.failures();
        if (history.lastSuccess()
            && (!lastSuccess || earlier(*lastSuccess, *history.lastSuccess())))
            lastSuccess = history.lastSuccess();
    }
    // Newest first, by the clock that no change of the system time moves.
    std::stable_sort(rows.begin(), rows.end(),
        [](const Row& a, const Row& b) { return a.entry->steady > b.entry->steady; });

    // setRowCount drops the rows beyond the new count. The items of the remaining rows are reused,
    // and only missing items are created.
    m_table->setRowCount(int(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const refresh::HistoryEntry& e = *rows[i].entry;
        const QStringList cells { m_format(e.when), outcomeText(e), runText(e),
            QString::fromStdU16String(e.address), QString::fromStdU16String(e.dialogMessage),
            *rows[i].site,
            QString::fromStdU16String(std::u16string(refresh::failReasonText(e.failReason))) };
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = m_table->item(int(i), c);
            if (!item) {
                item = new QTableWidgetItem;
                m_table->setItem(int(i), c, item);
            }
            item->setText(cells[c]);
            // Column 1 holds the outcome. It is red for entries that neither succeeded nor were
            // skipped.
            if (c == 1)
                item->setForeground(e.success || e.skipped ? palette().text() : QBrush(Qt::red));
        }
    }
    m_table->resizeColumnsToContents();
    m_totals->setText(QStringLiteral("成功 %1 次，失败 %2 次，上次成功：%3")
                          .arg(successes)
                          .arg(failures)
                          .arg(lastSuccess ? m_format(*lastSuccess) : QStringLiteral("还没有")));
}

QString HistoryWindow::selectedText() const
{
    // A std::set turns the cell-by-cell selection into each row once, in ascending table order.
    std::set<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    QStringList lines;
    for (int row : rows) {
        QStringList cells;
        for (int c = 0; c < m_table->columnCount(); ++c)
            if (!m_table->isColumnHidden(c))
                cells << m_table->item(row, c)->text();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Both functions capture the sites pointer, so the Sites object must live as long as the window
// does.
HistoryWindow* HistoryWindow::of(const site::Sites* sites, QWidget* parent)
{
    return new HistoryWindow(
        [sites] {
            std::vector<Site> shown;
            for (int i = 0; i < sites->count(); ++i) {
                const site::SiteSession* site = sites->at(i);
                // A number of the site's own, which no other site has.
                shown.push_back(
                    { int(qHash(site->settings().id)), site->title(), &site->history() });
            }
            return shown;
        },
        [sites](
            const refresh::LocalDateTime& when) { return site::timestamp(sites->clock(), when); },
        parent);
}

} // namespace ui
