#include "ui/HistoryWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

namespace ui {

HistoryWindow::HistoryWindow(const refresh::History& history, Format format, QWidget* parent)
    : QDialog(parent)
    , m_history(history)
    , m_format(std::move(format))
{
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("刷新记录"));
    resize(640, 360);
    auto* layout = new QVBoxLayout(this);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("historyTotals"));
    m_totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_table = new QTableWidget(0, 5, this);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setHorizontalHeaderLabels({ QStringLiteral("时间"), QStringLiteral("结果"),
        QStringLiteral("方式"), QStringLiteral("网页地址"), QStringLiteral("网页提示") });
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setAccessibleName(QStringLiteral("刷新记录"));
    layout->addWidget(m_totals);
    layout->addWidget(m_table, 1);

    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this,
        [this] { QApplication::clipboard()->setText(selectedText()); });
    m_table->addAction(copy);
    refill();
}

void HistoryWindow::refill()
{
    const std::size_t rows = m_history.size();
    m_table->setRowCount(int(rows));
    for (std::size_t i = 0; i < rows; ++i) {
        const refresh::HistoryEntry& e = m_history.at(i);
        const QStringList cells { m_format(e.when),
            e.success ? QStringLiteral("成功") : QStringLiteral("失败"),
            e.automatic ? QStringLiteral("自动") : QStringLiteral("手动"),
            QString::fromStdU16String(e.address), QString::fromStdU16String(e.dialogMessage) };
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = m_table->item(int(i), c);
            if (!item) {
                item = new QTableWidgetItem;
                m_table->setItem(int(i), c, item);
            }
            item->setText(cells[c]);
            if (c == 1)
                item->setForeground(e.success ? palette().text() : QBrush(Qt::red));
        }
    }
    m_table->resizeColumnsToContents();
    const auto& last = m_history.lastSuccess();
    m_totals->setText(QStringLiteral("成功 %1 次，失败 %2 次，上次成功：%3")
                          .arg(m_history.successes())
                          .arg(m_history.failures())
                          .arg(last ? m_format(*last) : QStringLiteral("还没有")));
}

QString HistoryWindow::selectedText() const
{
    std::set<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    QStringList lines;
    for (int row : rows) {
        QStringList cells;
        for (int c = 0; c < m_table->columnCount(); ++c)
            cells << m_table->item(row, c)->text();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ui
