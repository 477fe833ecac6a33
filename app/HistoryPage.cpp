#include "HistoryPage.h"

#include "QrCodeView.h"
#include "WebAddress.h"
#include "ui_HistoryPage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>

#include <algorithm>

namespace {

// Rows of the table hold their entry's id here.
constexpr int IdRole = Qt::UserRole + 1;

} // namespace

THistoryPage::THistoryPage(THistory &History_, std::function<void(const QString &)> Status_,
                           std::function<void()> Problem_, QWidget *Parent)
    : QWidget(Parent), ui(std::make_unique<Ui::THistoryPage>()), History(History_),
      Status(std::move(Status_)), Problem(std::move(Problem_))
{
    ui->setupUi(this);
    // Under an application style sheet, children don't inherit the font.
    for (QWidget *control : findChildren<QWidget *>())
        control->setFont(Parent ? Parent->font() : font());
    const QFontMetrics metrics(ui->HistoryTable->font());
    ui->HistoryTable->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
    ui->HistoryTable->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 8);
    ui->HistoryTable->setColumnWidth(1, 120);
    connect(ui->HistoryTable, &QTableWidget::itemSelectionChanged, this, &THistoryPage::SelectionChanged);
    connect(ui->HistoryCopy, &QPushButton::clicked, this, &THistoryPage::CopyClick);
    connect(ui->HistoryOpen, &QPushButton::clicked, this, &THistoryPage::OpenClick);
    connect(ui->HistoryDelete, &QPushButton::clicked, this, &THistoryPage::DeleteClick);
    SelectionChanged();
}

THistoryPage::~THistoryPage() = default;

void THistoryPage::Reload()
{
    const std::vector<HistoryEntry> entries = History.Entries();
    Problem();
    QTableWidget *table = ui->HistoryTable;
    table->setRowCount(int(entries.size()));
    for (int row = 0; row < int(entries.size()); ++row) {
        const HistoryEntry &entry = entries[size_t(row)];
        const QString cells[] = {entry.made.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                 entry.shortLink, entry.longLink};
        for (int column = 0; column < 3; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setData(IdRole, entry.id);
            item->setToolTip(cells[column]);
            table->setItem(row, column, item);
        }
    }
    if (table->rowCount() > 0)
        table->selectRow(0);  // the newest, so its QR code shows at once
    SelectionChanged();
}

QString THistoryPage::SelectedShortLink() const
{
    for (const QTableWidgetItem *item : ui->HistoryTable->selectedItems())
        if (item->column() == 1)
            return item->text();
    return {};
}

void THistoryPage::SelectionChanged()
{
    const QString link = SelectedShortLink();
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

void THistoryPage::DeleteClick()
{
    QTableWidget *table = ui->HistoryTable;
    const QList<QTableWidgetItem *> chosen = table->selectedItems();
    if (chosen.isEmpty())
        return;
    const int row = chosen.front()->row();
    if (!History.Remove(chosen.front()->data(IdRole).toLongLong())) {
        Problem();
        return;
    }
    table->removeRow(row);
    if (table->rowCount() > 0)
        table->selectRow(std::min(row, table->rowCount() - 1));
    SelectionChanged();
}
