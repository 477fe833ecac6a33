// Not a test: measures the history page's first read on a big history file,
// for the figures in the notes. Usage: history_page_measure FILE
// (make FILE with, e.g., 300,000 rows of 4 KiB long links).

#include "History.h"
#include "HistoryReader.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>

namespace {

// Takes the resident set size from the Linux process status file: it finds the line starting
// "VmRSS:", drops those six characters, trims, and reads the first space-separated field as a
// number of KiB. It returns -1 when the file cannot be opened or has no such line, so the printout
// shows -1 where that file does not exist.
long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: history_page_measure FILE\n", stderr);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const long before = ResidentKiB();
    auto start = std::chrono::steady_clock::now();
    // The first page starts from id 0 and asks for 200 rows; it is timed alone and RSS is sampled
    // before and after it.
    const HistoryPageRead first = ReadHistoryPage(file, 0, 200);
    const auto firstMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long afterFirst = ResidentKiB();

    start = std::chrono::steady_clock::now();
    size_t rows = first.entries.size();
    qint64 last = first.entries.empty() ? 0 : first.entries.back().id;
    // Each later page goes on from the last row's id, 200 rows at a time. The loop stops once
    // MaxEntries rows are counted, when the last id is not positive, or when a page comes back
    // empty.
    while (rows < size_t(THistory::MaxEntries) && last > 0) {
        const HistoryPageRead next = ReadHistoryPage(file, last, 200);
        if (next.entries.empty())
            break;
        rows += next.entries.size();
        last = next.entries.back().id;
    }
    const auto allMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("first page: %zu rows in %.1f ms; RSS %ld -> %ld KiB\n", first.entries.size(), firstMs, before,
                afterFirst);
    std::printf("up to %d rows: %zu rows in %.1f ms more; RSS %ld KiB\n", THistory::MaxEntries, rows, allMs,
                ResidentKiB());
    // Only the first page's problem is printed; problems on later pages are not looked at.
    if (first.problem)
        std::printf("problem: %s\n", qPrintable(*first.problem));
    return 0;
}
