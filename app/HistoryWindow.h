#pragma once
// The history in a window of its own that can be made as large as the
// links are long: every short and long link whole, a search, a detail line
// of the selected link that wraps, Ctrl+C to copy and Enter to open it.

#include "HistoryReader.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <thread>
#include <vector>

class QPlainTextEdit;
class QLineEdit;
class QTableWidget;

class THistoryWindow : public QWidget {
    Q_OBJECT

public:
    THistoryWindow(QString File, std::function<void(const QString &)> Status, QWidget *Parent = nullptr);
    ~THistoryWindow() override;

    // Reads the history again, off the window's thread.
    void Reload();
    QString SelectedShortLink() const;
    QString DetailText() const;

signals:
    void Loaded();

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void Take(const HistoryPageRead &Read);
    void Search(const QString &Text);
    void SelectionChanged();

    QString File;
    std::function<void(const QString &)> Status;
    QLineEdit *SearchBox;
    QTableWidget *Table;
    QPlainTextEdit *Detail;  // wraps anywhere: a link has no spaces to wrap at
    std::jthread Reader;
};
