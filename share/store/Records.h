#pragma once
// What both stores share about link records: the page cursor, tags as one
// column, the check every redirect target passes, and the packed form of a
// target that the found-code cache keeps.

#include "store/LinkStore.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare {

// Where a page of a list ends: the last record's creation time and key (the order lists are read in).
struct ListPosition {
    long long createdAt = 0;
    std::string code;
};
std::string EncodeCursor(const ListPosition &Position);
// Nothing when Cursor was not made by EncodeCursor.
std::optional<ListPosition> DecodeCursor(std::string_view Cursor);

// A page as read (nearest the cursor first when Backward) made into what List gives: newest
// first, with its cursors. More: a row beyond the page was read; After: the query had a cursor.
ListPage SettlePage(ListPage Page, bool Backward, bool More, bool After);
// A page of an order other than the newest: its cursors are the offsets of the pages beside it.
ListPage PagedPage(ListPage Page, bool More, std::size_t Offset, std::size_t Limit);

// Tags are kept joined by the unit separator, which no tag may hold.
constexpr char TagSeparator = '\x1f';
std::vector<std::string> SplitTags(std::string_view Joined);
// Why a tag cannot be stored, or nothing.
std::optional<std::string> BadTag(std::string_view Tag);

// A target that would break the Location header it goes into.
bool BreaksHeader(std::string_view LongLink);
// The redirect's answer from what was read: refused as an error when the target breaks headers.
FindResult CheckedTarget(std::string_view Code, LinkTarget Target);

// The cache keeps strings: a target and its rules packed into one.
std::string PackTarget(const LinkTarget &Target);
std::optional<LinkTarget> UnpackTarget(std::string_view Packed);
// The same into Target, which the caller has in place (false: not a packed target).
bool UnpackTarget(std::string_view Packed, LinkTarget &Target);

// The rules and split of their stored texts into Rules ("" for none); false when they do not read.
bool SetRoutingTexts(LinkRules &Rules, std::string_view RulesJson, std::string_view SplitJson);
// What parsed rules count against the found-code cache's bound, roughly.
std::size_t RoutingBytes(const Rules::Routing &Routes);

// Why a record's fields cannot be stored as they are, or nothing.
std::optional<std::string> BadRecordFields(const LinkRecord &Record);
// Record with the patch's fields laid over it.
void ApplyPatch(LinkRecord &Record, const LinkPatch &Patch);
// A new link as the record it becomes.
LinkRecord RecordOfNew(const NewLink &Link, long long Now);

// The statuses a redirect may answer with.
bool ValidRedirectStatus(int Status);

} // namespace KurzoShare
