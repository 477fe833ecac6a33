/*
 * Packs request log entries into a byte buffer and turns them back into log lines. AppendRecord
 * writes a sequence number, time and status, then either one text (status 0) or the peer, method
 * and path, each as a 16-bit length and at most a fixed number of bytes. ReadRecord must read the
 * same fields in the same order, and returns views into the buffer. FormatRecord then makes the
 * line, showing the peer only as its network through LoggedPeer and the path decoded.
 */
#include "server/LogRecord.h"

#include "request/Printable.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace KurzoShare {

namespace {

// Enough of a path that its decoded, cut form is the same as the whole's.
constexpr std::size_t MaxPathBytes = 1024;
constexpr std::size_t MaxMethodBytes = 16;
constexpr std::size_t MaxTextBytes = 4096;

template <class T>
void Put(std::string &Buffer, T Value)
{
    // The value's bytes in host order; Get reads them back in the same process.
    Buffer.append(reinterpret_cast<const char *>(&Value), sizeof Value);
}

template <class T>
T Get(const std::string &Buffer, std::size_t &Offset)
{
    T value{};
    std::memcpy(&value, Buffer.data() + Offset, sizeof value);
    Offset += sizeof value;
    return value;
}

void PutText(std::string &Buffer, std::string_view Text, std::size_t Max)
{
    // Max is at most 4096 here, so the length fits 16 bits: a 5000-byte text with Max 4096 keeps
    // its first 4096 bytes.
    const auto size = static_cast<std::uint16_t>(std::min(Text.size(), Max));
    Put(Buffer, size);
    Buffer.append(Text.data(), size);
}

std::string_view GetText(const std::string &Buffer, std::size_t &Offset)
{
    const auto size = Get<std::uint16_t>(Buffer, Offset);
    const std::string_view text(Buffer.data() + Offset, size);
    Offset += size;
    return text;
}

// The path as the log shows it: percent groups decoded, then made printable.
std::string LoggedPath(std::string_view Path)
{
    int length = 0;
    char *raw = curl_easy_unescape(nullptr, Path.data(), static_cast<int>(Path.size()), &length);
    // A path curl cannot decode is shown as it came, only made printable.
    if (raw == nullptr)
        return Printable(Path);
    std::string out = Printable(std::string_view(raw, static_cast<std::size_t>(length)));
    curl_free(raw);
    return out;
}

} // namespace

std::string LoggedPeer(std::string_view Peer)
{
    const std::string text(Peer.substr(0, Peer.find('%')));  // without an IPv6 zone
    char shown[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    bool isV4 = ::inet_pton(AF_INET, text.c_str(), &v4) == 1;
    bool isV6 = !isV4 && ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
    if (isV6 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        isV4 = true;
        isV6 = false;
    }
    if (isV4) {
        reinterpret_cast<unsigned char *>(&v4)[3] = 0;  // network byte order: the last octet
        ::inet_ntop(AF_INET, &v4, shown, sizeof shown);
        return std::string(shown) + "/24";
    }
    if (isV6) {
        // Zeroing bytes 6 to 15 keeps the first 48 bits.
        std::memset(&v6.s6_addr[6], 0, sizeof v6.s6_addr - 6);
        ::inet_ntop(AF_INET6, &v6, shown, sizeof shown);
        return std::string(shown) + "/48";
    }
    return "-";  // nothing that could name a client
}

void AppendRecord(std::string &Buffer, const LogRecord &Record)
{
    Put(Buffer, Record.seq);
    Put(Buffer, static_cast<std::int64_t>(Record.when));
    Put(Buffer, static_cast<std::int32_t>(Record.status));
    // A plain line carries only its text; ReadRecord takes the same branch on the status.
    if (Record.status == 0) {
        PutText(Buffer, Record.text, MaxTextBytes);
        return;
    }
    PutText(Buffer, Record.peer, MaxMethodBytes * 4);
    PutText(Buffer, Record.method, MaxMethodBytes + 1);
    PutText(Buffer, Record.path, MaxPathBytes);
}

LogRecord ReadRecord(const std::string &Buffer, std::size_t &Offset)
{
    LogRecord record;
    record.seq = Get<std::uint64_t>(Buffer, Offset);
    record.when = static_cast<std::time_t>(Get<std::int64_t>(Buffer, Offset));
    record.status = Get<std::int32_t>(Buffer, Offset);
    if (record.status == 0) {
        record.text = GetText(Buffer, Offset);
        return record;
    }
    record.peer = GetText(Buffer, Offset);
    record.method = GetText(Buffer, Offset);
    record.path = GetText(Buffer, Offset);
    return record;
}

void FormatRecord(std::string &Out, const LogRecord &Record)
{
    // A busy second has thousands of lines: its time text is made once.
    thread_local std::time_t second = -1;
    thread_local char stamp[32];
    thread_local std::size_t stampSize = 0;
    // The length strftime returns is kept, so the stamp is appended without a terminator search;
    // the 20-character stamp fits the 32 bytes.
    if (Record.when != second) {
        std::tm utc{};
        gmtime_r(&Record.when, &utc);
        stampSize = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
        second = Record.when;
    }
    Out.append(stamp, stampSize);
    Out += " kurzo-share: ";
    if (Record.status == 0) {
        Out += Record.text;
    } else {
        Out += LoggedPeer(Record.peer);
        Out += ' ';
        Out += Record.method.empty() ? std::string("-") : Printable(Record.method, MaxMethodBytes);
        Out += ' ';
        // A path of "-" marks a head that never came whole and is shown as it is, not decoded.
        Out += Record.path == "-" ? std::string("-") : LoggedPath(Record.path);
        Out += ' ';
        Out += std::to_string(Record.status);
    }
    Out += '\n';
}

} // namespace KurzoShare
