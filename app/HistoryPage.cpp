/*
 * Fills the history table from the SQLite file on worker threads, PageRows rows at a time, and
 * keeps Entries in step with the table for the CSV export. Reload starts a read; ReadPage runs
 * ReadHistoryPage on the Reader jthread. TakePage is queued back to the window's thread: it joins
 * that thread, adds rows up to THistory::MaxEntries and asks for the page below the last id.
 * SelectionChanged drives the detail line, the QR code and the buttons, and ApplySearch hides rows
 * and keeps the selection on a visible one. Export writes on its own jthread and reports back
 * through a queued call.
 */
#include "HistoryPage.h"

#include "HistoryCsv.h"
#include "HistoryReader.h"
#include "MessageBoxes.h"
#include "QrCodeView.h"
#include "WebAddress.h"
#include "ui_HistoryPage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace {

// Rows of the table hold their entry's id here.
constexpr int IdRole = Qt::UserRole + 1;

// Qt takes a tooltip that looks like markup for rich text: a link holding
// "<b>" would show bold. Escaped, it shows as typed.
QString PlainToolTip(const QString &Text)
{
    // Example: a link holding "<b>" becomes "&lt;b&gt;" and shows as typed. pre-wrap keeps its
    // spaces and line breaks.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(Text.toHtmlEscaped());
}

// The default for ChooseExportFile. It returns an empty string when the user cancels, which
// ExportClick takes as "not now".
QString AskExportFile(QWidget *Owner)
{
    return QFileDialog::getSaveFileName(Owner, QStringLiteral("导出历史记录"),
                                        QDir::homePath() + QStringLiteral("/kurzo-历史记录.csv"),
                                        QStringLiteral("CSV 文件 (*.csv)"));
}

} // namespace

THistoryPage::THistoryPage(THistory &History_, std::function<void(const QString &)> Status_,
                           std::function<void()> Problem_, QWidget *Parent)
    : QWidget(Parent), ui(std::make_unique<Ui::THistoryPage>()), History(History_),
      Status(std::move(Status_)), Problem(std::move(Problem_))
{
    // Must come first: the font loop, the metrics and the connects below all use the widgets it
    // makes.
    ui->setupUi(this);
    Detail = new QLabel(this);
    Detail->setObjectName(QStringLiteral("HistoryDetail"));
    Detail->setTextFormat(Qt::PlainText);
    // SelectionChanged measures against this width when it cuts the detail text.
    Detail->setGeometry(0, 138, 340, 15);
    WindowButton = new QPushButton(QStringLiteral("大窗口"), this);
    WindowButton->setObjectName(QStringLiteral("HistoryWindowButton"));
    WindowButton->setToolTip(QStringLiteral("在可以调整大小的窗口中查看完整的短网址和原网址"));
    WindowButton->setGeometry(226, 0, 56, 22);
    connect(WindowButton, &QPushButton::clicked, this, &THistoryPage::WindowAsked);
    setTabOrder(ui->HistorySearch, WindowButton);
    // Under an application style sheet, children don't inherit the font.
    for (QWidget *control : findChildren<QWidget *>())
        control->setFont(Parent ? Parent->font() : font());
    // Row height and date column width follow the font set by the loop above, so these lines must
    // come after it. The date column fits "0000-00-00 00:00" plus 8 px.
    const QFontMetrics metrics(ui->HistoryTable->font());
    ui->HistoryTable->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
    ui->HistoryTable->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 8);
    ui->HistoryTable->setColumnWidth(1, 120);
    connect(ui->HistoryTable, &QTableWidget::itemSelectionChanged, this, &THistoryPage::SelectionChanged);
    connect(ui->HistoryCopy, &QPushButton::clicked, this, &THistoryPage::CopyClick);
    connect(ui->HistoryOpen, &QPushButton::clicked, this, &THistoryPage::OpenClick);
    connect(ui->HistoryDelete, &QPushButton::clicked, this, &THistoryPage::DeleteClick);
    connect(ui->HistoryExport, &QPushButton::clicked, this, &THistoryPage::ExportClick);
    connect(ui->HistorySearch, &QLineEdit::textChanged, this, &THistoryPage::ApplySearch);
    // ExportClick calls whatever is set here, so a caller may replace it after construction.
    ChooseExportFile = AskExportFile;
    // Enter opens the selected link and Ctrl+C copies it, whichever cell is current.
    ui->HistoryTable->installEventFilter(this);
    // Runs once with nothing selected, so the copy, open and delete buttons start disabled and the
    // QR code starts empty.
    SelectionChanged();
}

THistoryPage::~THistoryPage() = default;

bool THistoryPage::eventFilter(QObject *Watched, QEvent *Event)
{
    // Only key presses on the table are handled here; any other event or widget goes to QWidget's
    // handling.
    if (Watched == ui->HistoryTable && Event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(Event);
        if (key->matches(QKeySequence::Copy)) {
            CopyClick();
            // Returning true consumes the key, so the table does not handle it as well.
            return true;
        }
        // Keypad Enter carries KeypadModifier. Masking it out lets both Enter keys open the link,
        // while Shift+Enter or Ctrl+Enter still go to the table.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            OpenClick();
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

// Matches the trimmed text, ignoring case, against the short link and the long link (columns 1 and
// 2); empty text shows every row. Example: "ABC" matches a link ending in "/abc".
void THistoryPage::ApplySearch(const QString &Text)
{
    QTableWidget *table = ui->HistoryTable;
    const QString wanted = Text.trimmed();
    int firstShown = -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        // item(row, 1) and item(row, 2) exist, because TakePage sets all three cells of each row
        // it inserts.
        const bool shown = wanted.isEmpty() ||
                           table->item(row, 1)->text().contains(wanted, Qt::CaseInsensitive) ||
                           table->item(row, 2)->text().contains(wanted, Qt::CaseInsensitive);
        table->setRowHidden(row, !shown);
        if (shown && firstShown < 0)
            firstShown = row;
    }
    const QList<QTableWidgetItem *> chosen = table->selectedItems();
    // A selection on a row that is still visible is kept. Otherwise the first visible row is
    // selected, or nothing when no row matches.
    if (chosen.isEmpty() || table->isRowHidden(chosen.front()->row())) {
        table->clearSelection();
        if (firstShown >= 0)
            table->selectRow(firstShown);
    }
    // Runs even when the selection did not change, so the detail line and the buttons match the
    // rows now shown.
    SelectionChanged();
}

void THistoryPage::ExportClick()
{
    // Export stays joinable until the queued call back on the window's thread joins it, so a click
    // during that time is ignored.
    if (Export.joinable())
        return;  // one export at a time
    const QString file = ChooseExportFile(this);
    if (file.isEmpty())
        return;
    ui->HistoryExport->setEnabled(false);
    // The CSV bytes and the row count are made here on the window's thread from Entries. The
    // worker gets only copies, so it never touches Entries or the table.
    Export = std::jthread([this, file, csv = HistoryCsv(Entries), count = Entries.size()] {
        const std::optional<QString> problem = SaveWhole(file, csv);
        // Queued back onto the page's thread, where widgets may be used.
        QMetaObject::invokeMethod(this, [this, problem, file, count] {
            // The worker's body ends right after queuing this call, so the join waits only briefly
            // and leaves Export free for the next export.
            Export.join();
            ui->HistoryExport->setEnabled(true);
            if (problem)
                ShowMessage(this, QStringLiteral("历史记录没有导出：") + *problem, MessageKind::Warning);
            else
                Status(QStringLiteral("已把 %1 条历史记录导出到 %2").arg(count).arg(file));
            emit ExportEnded();
        }, Qt::QueuedConnection);
    });
}

// While a page read is running, Reload only sets ReloadWanted. TakePage then drops that page and
// starts over, so only one reader runs in Reader at a time.
void THistoryPage::Reload()
{
    if (Reader.joinable()) {
        ReloadWanted = true;  // once the page under way is in
        return;
    }
    Entries.clear();
    ui->HistoryTable->setRowCount(0);
    // With the history off, no read starts: Problem reports the reason, and Loaded is still
    // emitted so that anyone waiting for it goes on.
    if (History.IsOff()) {
        Problem();
        SelectionChanged();
        emit Loaded();
        return;
    }
    // 0 means starting from the newest entry.
    ReadPage(0);
}

void THistoryPage::ReadPage(qint64 BeforeId)
{
    // Only the file name is copied into the thread. ReadHistoryPage opens its own connection and
    // never uses THistory's.
    Reader = std::jthread([this, file = History.File(), BeforeId] {
        HistoryPageRead read = ReadHistoryPage(file, BeforeId, PageRows);
        QMetaObject::invokeMethod(this, [this, read = std::move(read)] { TakePage(read); },
                                  Qt::QueuedConnection);
    });
}

void THistoryPage::TakePage(const HistoryPageRead &Read)
{
    // Leaves Reader not joinable, which Reload and IsLoading check.
    Reader.join();
    // The rows were cleared by Reload when this read began; a reload asked for in the meantime
    // starts again from the newest entry and drops this page.
    if (std::exchange(ReloadWanted, false)) {
        Reload();
        return;
    }
    // ReportProblem turns THistory off, so later Add and Remove calls return false. The table is
    // emptied, including pages read before this one.
    if (Read.problem) {
        History.ReportProblem(*Read.problem);
        Problem();
        Entries.clear();
        ui->HistoryTable->setRowCount(0);
        SelectionChanged();
        emit Loaded();
        return;
    }
    QTableWidget *table = ui->HistoryTable;
    const bool first = Entries.empty();
    // Caps the total at MaxEntries. Example: with 900 entries held and a page of 200, keep is 100.
    const int keep = std::min<int>(int(Read.entries.size()), THistory::MaxEntries - int(Entries.size()));
    for (int i = 0; i < keep; ++i) {
        const HistoryEntry &entry = Read.entries[size_t(i)];
        const int row = table->rowCount();
        table->insertRow(row);
        const QString cells[] = {entry.made.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                 entry.shortLink, entry.longLink};
        for (int column = 0; column < 3; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setData(IdRole, entry.id);
            item->setToolTip(PlainToolTip(cells[column]));
            table->setItem(row, column, item);
        }
        Entries.push_back(entry);
    }
    // Only on the first page; later pages do not move the user's selection.
    if (first && table->rowCount() > 0)
        table->selectRow(0);  // the newest, so its QR code shows at once
    // Newly added rows follow the search text already typed.
    ApplySearch(ui->HistorySearch->text());
    // Page after page up to what the history keeps, never the whole of a larger file.
    if (int(Read.entries.size()) == PageRows && int(Entries.size()) < THistory::MaxEntries)
        ReadPage(Entries.back().id);
    else
        emit Loaded();
}

// Returns the text of the first selected item in column 1, or an empty string when no selected
// item is in that column.
QString THistoryPage::SelectedShortLink() const
{
    for (const QTableWidgetItem *item : ui->HistoryTable->selectedItems())
        if (item->column() == 1)
            return item->text();
    return {};
}

// SelectionChanged stores the uncut text in the "whole" property; the label itself shows only what
// fits.
QString THistoryPage::DetailText() const
{
    return Detail->property("whole").toString();
}

void THistoryPage::SelectionChanged()
{
    // whole and shown are set only when a column-2 item is selected. Otherwise both stay empty and
    // the detail line clears.
    const QString link = SelectedShortLink();
    QString whole;
    QString shown;
    for (const QTableWidgetItem *item : ui->HistoryTable->selectedItems())
        if (item->column() == 2) {
            // The short link whole where it fits; the long one cut in its middle.
            const QString head = link + QStringLiteral(" ← ");
            whole = head + item->text();
            const QFontMetrics metrics = Detail->fontMetrics();
            // Example: if Detail is 340 px wide and head takes 150 px, the long link is cut to fit
            // 190 px.
            const int room = Detail->width() - metrics.horizontalAdvance(head);
            shown = room > metrics.horizontalAdvance(QStringLiteral("http://…"))
                        ? head + metrics.elidedText(item->text(), Qt::ElideMiddle, room)
                        : metrics.elidedText(whole, Qt::ElideMiddle, Detail->width());
        }
    Detail->setProperty("whole", whole);
    Detail->setText(shown);
    Detail->setToolTip(whole.isEmpty() ? QString() : PlainToolTip(whole));
    ui->HistoryQrCode->SetText(link);
    ui->HistoryCopy->setEnabled(!link.isEmpty());
    ui->HistoryOpen->setEnabled(!link.isEmpty());
    ui->HistoryDelete->setEnabled(!link.isEmpty());
}

void THistoryPage::CopyClick()
{
    const QString link = SelectedShortLink();
    if (link.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(link);
    Status(QStringLiteral("复制成功..."));
}

void THistoryPage::OpenClick()
{
    OpenWebAddress(SelectedShortLink());
}

// Asks first. The table row goes only after THistory has removed the entry, so the table and the
// file agree; on failure Problem reports and the row stays.
void THistoryPage::DeleteClick()
{
    QTableWidget *table = ui->HistoryTable;
    const QList<QTableWidgetItem *> chosen = table->selectedItems();
    if (chosen.isEmpty())
        return;
    const int row = chosen.front()->row();
    const QString link = SelectedShortLink();
    if (!AskQuestion(this, QStringLiteral("从历史记录中删除 %1？\n\n这只删除本机的这条记录：短网址本身仍在短网址服务上，"
                                          "照常可以打开。").arg(link)))
        return;
    // Every cell of the row carries the entry's id under IdRole, so the first selected item is
    // enough.
    const qint64 id = chosen.front()->data(IdRole).toLongLong();
    if (!History.Remove(id)) {
        Problem();
        return;
    }
    table->removeRow(row);
    // Also drops the entry from Entries by id, so that an export matches the table.
    Entries.erase(std::remove_if(Entries.begin(), Entries.end(),
                                 [id](const HistoryEntry &E) {
                                     return E.id == id;
                                 }),
                  Entries.end());
    // Selects the row that moved into the deleted one's place, or the new last row. Example:
    // deleting row 4 of 5 selects row 3.
    if (table->rowCount() > 0)
        table->selectRow(std::min(row, table->rowCount() - 1));
    SelectionChanged();
}
