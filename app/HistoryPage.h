#pragma once
// The "历史" page: the links made, newest first, the QR code of the selected
// one, and copy, open and delete. Built the first time the page is shown, so
// that the window starts without the table and its fonts.

#include "History.h"
#include "HistoryReader.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Ui {
class THistoryPage;
}

class QLabel;
class QPushButton;

class THistoryPage : public QWidget {
    Q_OBJECT

public:
    // Status says a short sentence in the window's status bar; Problem
    // reports the history's trouble (once, by the history's own rule).
    THistoryPage(THistory &History, std::function<void(const QString &)> Status,
                 std::function<void()> Problem, QWidget *Parent);
    ~THistoryPage() override;

    // Reads the history again off the window's thread, a page at a time; the
    // newest entry ends up selected, and Loaded comes when the last page is in.
    void Reload();
    bool IsLoading() const { return Reader.joinable(); }
    QString SelectedShortLink() const;
    // The detail line's whole text (it shows what fits, the rest in its tooltip).
    QString DetailText() const;

public slots:
    void CopyClick();
    void OpenClick();
    void DeleteClick();
    void ExportClick();

public:
    // Asks where to export to; empty: not now. The default asks in a file dialog.
    std::function<QString(QWidget *)> ChooseExportFile;

signals:
    // An export has ended, written or not.
    void ExportEnded();
    void Loaded();
    // The history in its own window, to read links too long for the page.
    void WindowAsked();

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void SelectionChanged();
    void ApplySearch(const QString &Text);
    void ReadPage(qint64 BeforeId);
    void TakePage(const HistoryPageRead &Read);

    static constexpr int PageRows = 200;

    std::unique_ptr<Ui::THistoryPage> ui;
    QLabel *Detail;  // the selected link's short and long link, in one line
    QPushButton *WindowButton;
    THistory &History;
    std::function<void(const QString &)> Status;
    std::function<void()> Problem;
    std::vector<HistoryEntry> Entries;  // as the table shows them, for the export
    std::jthread Export;
    std::jthread Reader;  // the page under way
    bool ReloadWanted = false;
};
