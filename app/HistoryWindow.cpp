/*
 * A separate resizable window that reads up to THistory::MaxEntries links in one read off the
 * window's thread, with a search box and a wrapping pane showing the selected row in full. Reload
 * starts the Reader jthread. Take is queued back, joins it, refills the table, selects the newest
 * row and reapplies the search. Search hides rows and moves the selection to the first visible
 * one; SelectionChanged fills the pane. The event filter turns Copy into copying the short link
 * and Enter into opening it.
 */
#include "HistoryWindow.h"

#include "History.h"
#include "WebAddress.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextOption>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

THistoryWindow::THistoryWindow(QString File_, std::function<void(const QString &)> Status_, QWidget *Parent)
    : QWidget(Parent, Qt::Window), File(std::move(File_)), Status(std::move(Status_)),
      SearchBox(new QLineEdit(this)), Table(new QTableWidget(0, 3, this)), Detail(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("历史记录 - Kurzo 短网址生成器"));
    SearchBox->setObjectName(QStringLiteral("HistoryWindowSearch"));
    SearchBox->setPlaceholderText(QStringLiteral("搜索短网址或原网址"));
    SearchBox->setClearButtonEnabled(true);
    Table->setObjectName(QStringLiteral("HistoryWindowTable"));
    Table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("短网址"), QStringLiteral("原网址")});
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setTabKeyNavigation(false);
    Table->setWordWrap(false);
    Table->verticalHeader()->setVisible(false);
    Table->horizontalHeader()->setStretchLastSection(true);
    Detail->setObjectName(QStringLiteral("HistoryWindowDetail"));
    Detail->setReadOnly(true);
    Detail->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Detail->setTabChangesFocus(true);
    // High enough for five lines of text plus 12 px.
    Detail->setFixedHeight(Detail->fontMetrics().lineSpacing() * 5 + 12);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(SearchBox);
    layout->addWidget(Table, 1);
    layout->addWidget(Detail);
    connect(SearchBox, &QLineEdit::textChanged, this, &THistoryWindow::Search);
    connect(Table, &QTableWidget::itemSelectionChanged, this, &THistoryWindow::SelectionChanged);
    Table->installEventFilter(this);
    resize(760, 420);
}

THistoryWindow::~THistoryWindow() = default;

void THistoryWindow::Reload()
{
    if (Reader.joinable())
        return;  // the read under way brings the newest
    Reader = std::jthread([this] {
        // One read of up to MaxEntries rows from the newest, with no paging as the page does.
        HistoryPageRead read = ReadHistoryPage(File, 0, THistory::MaxEntries);
        QMetaObject::invokeMethod(this, [this, read = std::move(read)] { Take(read); }, Qt::QueuedConnection);
    });
}

void THistoryWindow::Take(const HistoryPageRead &Read)
{
    // Leaves Reader not joinable, so the next Reload can start.
    Reader.join();
    Table->setRowCount(0);
    // On a problem, ReadOn returns no entries, so the table stays empty and only the status bar
    // tells why.
    if (Read.problem)
        Status(*Read.problem);
    for (const HistoryEntry &entry : Read.entries) {
        const int row = Table->rowCount();
        Table->insertRow(row);
        const QString cells[] = {entry.made.toString(QStringLiteral("yyyy-MM-dd HH:mm")), entry.shortLink,
                                 entry.longLink};
        for (int column = 0; column < 3; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // Escaped so that markup in a link is not shown as rich text.
            item->setToolTip(cells[column].toHtmlEscaped());
            Table->setItem(row, column, item);
        }
    }
    // The time and short-link columns fit their contents; the long-link column takes the rest,
    // because the last section stretches.
    Table->resizeColumnToContents(0);
    Table->resizeColumnToContents(1);
    if (Table->rowCount() > 0)
        Table->selectRow(0);
    Search(SearchBox->text());
    emit Loaded();
}

void THistoryWindow::Search(const QString &Text)
{
    const QString wanted = Text.trimmed();
    int first = -1;
    for (int row = 0; row < Table->rowCount(); ++row) {
        // Matches the trimmed text, ignoring case, against the short link and the long link; empty
        // text shows all rows.
        const bool shown = wanted.isEmpty() || Table->item(row, 1)->text().contains(wanted, Qt::CaseInsensitive) ||
                           Table->item(row, 2)->text().contains(wanted, Qt::CaseInsensitive);
        Table->setRowHidden(row, !shown);
        if (shown && first < 0)
            first = row;
    }
    // Keeps a selection that is still visible; otherwise selects the first visible row, or
    // nothing.
    const QList<QTableWidgetItem *> chosen = Table->selectedItems();
    if (chosen.isEmpty() || Table->isRowHidden(chosen.front()->row())) {
        Table->clearSelection();
        if (first >= 0)
            Table->selectRow(first);
    }
    SelectionChanged();
}

QString THistoryWindow::SelectedShortLink() const
{
    const QList<QTableWidgetItem *> chosen = Table->selectedItems();
    // The selection covers whole rows, so the first selected item's row is read in column 1.
    return chosen.isEmpty() ? QString() : Table->item(chosen.front()->row(), 1)->text();
}

QString THistoryWindow::DetailText() const
{
    return Detail->toPlainText();
}

void THistoryWindow::SelectionChanged()
{
    const QList<QTableWidgetItem *> chosen = Table->selectedItems();
    if (chosen.isEmpty()) {
        // Tells an empty history apart from a search that hides every row.
        Detail->setPlainText(Table->rowCount() ? QStringLiteral("没有符合搜索的记录。") : QStringLiteral("还没有历史记录。"));
        return;
    }
    const int row = chosen.front()->row();
    Detail->setPlainText(QStringLiteral("%1  短网址 %2\n原网址 %3")
                        .arg(Table->item(row, 0)->text(), Table->item(row, 1)->text(), Table->item(row, 2)->text()));
}

bool THistoryWindow::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == Table && Event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(Event);
        if (key->matches(QKeySequence::Copy)) {
            if (const QString link = SelectedShortLink(); !link.isEmpty()) {
                QGuiApplication::clipboard()->setText(link);
                Status(QStringLiteral("复制成功..."));
            }
            // Copy is consumed even with nothing selected, so the table's own copy never runs.
            return true;
        }
        // Masking KeypadModifier lets keypad Enter count while other modifiers pass to the table.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            OpenWebAddress(SelectedShortLink());
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}
