#pragma once
// A request log entry as the serving thread leaves it: the raw pieces,
// copied into a byte buffer with no formatting. The log's writer turns
// them into lines (time stamp, decoded and printable path) off the
// serving threads.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace KurzoShare {

struct LogRecord {
    std::uint64_t seq = 0;   // the order entries were made in, across threads
    std::time_t when = 0;
    int status = 0;          // 0: Text is a whole line, not a request
    std::string_view peer, method, path, text;
};

// Appends Record to Buffer.
void AppendRecord(std::string &Buffer, const LogRecord &Record);
// Reads the record at Offset of Buffer (as AppendRecord left it) and moves
// Offset past it; its views point into Buffer.
LogRecord ReadRecord(const std::string &Buffer, std::size_t &Offset);
// The line as it is written, with its newline.
void FormatRecord(std::string &Out, const LogRecord &Record);

// A client's address as the log keeps it: only its network, an IPv4
// address (also one mapped into IPv6) cut to /24, IPv6 to /48, as
// "192.0.2.0/24"; anything else as "-".
std::string LoggedPeer(std::string_view Peer);

} // namespace KurzoShare
