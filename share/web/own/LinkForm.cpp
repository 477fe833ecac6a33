/*
 * Converts between a stored link, the edit form's text fields and a posted form. FormOf fills the
 * form from a LinkRecord, and ReadEditPost reads the urlencoded POST body. CheckEditPost turns the
 * post into a JSON field object and has ParseLinkFields check it under the edit rules.
 */
#include "web/own/LinkForm.h"

#include "request/Trim.h"
#include "web/reply/WebPage.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

bool AllDigits(std::string_view Text)
{
    // At most 18 digits keeps any value below 10^18, so std::stoll cannot overflow a 64-bit long
    // long; longer numbers stay text.
    return !Text.empty() && Text.size() <= 18 && std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// Separated by "," or the full-width "，" people type beside Chinese.
json TagsOf(std::string_view Text)
{
    json tags = json::array();
    std::string text(Text);
    // Full-width commas become "," first, so "a，b, ,c" splits to "a", "b" and "c", with the blank
    // piece dropped.
    for (std::size_t at; (at = text.find("，")) != std::string::npos;)
        text.replace(at, std::string_view("，").size(), ",");
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto cut = rest.find(',');
        const std::string_view tag = Trim(rest.substr(0, cut), Blanks);
        if (!tag.empty())
            tags.push_back(std::string(tag));
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return tags;
}

// The number as a number; anything else as text, which the field rules refuse with their reason.
json NumberOrText(std::string_view Text)
{
    // A value like "3x", or one with 19 digits, is passed as a string, so the field rules give
    // their own refusal.
    return AllDigits(Text) ? json(std::stoll(std::string(Text))) : json(std::string(Text));
}

// datetime-local gives "YYYY-MM-DDTHH:MM" (or with seconds) and no zone: the form says UTC.
json ExpiryOf(std::string_view Text)
{
    if (Text.empty())
        return nullptr;
    std::string text(Text);
    // A 16-character minute value gets ":00" and then, at 19 characters, "Z". A value with seconds
    // only gets "Z". Any other length passes unchanged for the field rules to judge.
    if (text.size() == 16)
        text += ":00";
    if (text.size() == 19)
        text += "Z";
    return text;
}

} // namespace

std::optional<EditPost> ReadEditPost(std::string_view Body)
{
    auto pairs = ParseQuery(Body);
    if (!pairs)
        return std::nullopt;
    EditPost post;
    // The default "302" is cleared, so a post without the field sends empty text instead of
    // silently keeping a status.
    post.form.redirectStatus.clear();
    // A key given twice keeps its last value, and unknown keys are ignored. Each checkbox counts
    // as ticked by its presence alone.
    for (auto &[key, value] : *pairs) {
        if (key == "url")
            post.form.url = Trim(value, Blanks);
        else if (key == "tags")
            post.form.tags = std::move(value);
        else if (key == "expires")
            post.form.expires = Trim(value, Blanks);
        else if (key == "maxVisits")
            post.form.maxVisits = Trim(value, Blanks);
        else if (key == "redirectStatus")
            post.form.redirectStatus = Trim(value, Blanks);
        else if (key == "forwardQuery")
            post.form.forwardQuery = true;
        else if (key == "publicStats")
            post.form.publicStats = true;
        else if (key == "password")
            post.password = std::move(value);
        else if (key == "clearPassword")
            post.clearPassword = true;
        else if (key == "csrf")
            post.csrf = std::move(value);
    }
    return post;
}

std::variant<LinkFields, Refusal> CheckEditPost(const EditPost &Post, const LinkEditForm &Stored,
                                                     const ShareRules &Rules, long long Now)
{
    if (Post.clearPassword && !Post.password.empty())
        return Refusal{422, "不能同时设新密码和去掉密码。", "password_both"};
    json fields = {
        {"tags", TagsOf(Post.form.tags)},
        {"maxVisits", Post.form.maxVisits.empty() ? json(nullptr) : NumberOrText(Post.form.maxVisits)},
        {"redirectStatus", NumberOrText(Post.form.redirectStatus)},
        {"forwardQuery", Post.form.forwardQuery},
        {"publicStats", Post.form.publicStats},
    };
    // The url and the expiry are sent only when they differ from Stored, while the other fields
    // are always sent.
    if (Post.form.url != Stored.url)
        fields["url"] = Post.form.url;
    if (Post.form.expires != Stored.expires)
        fields["expiresAt"] = ExpiryOf(Post.form.expires);
    // A null password clears the stored one. With neither box nor new password, the key is left
    // out and the stored password stays.
    if (Post.clearPassword)
        fields["password"] = nullptr;
    else if (!Post.password.empty())
        fields["password"] = Post.password;
    return ParseLinkFields(fields.dump(), FieldsFor::Edit, Rules, Now);
}

LinkEditForm FormOf(const LinkRecord &Record)
{
    LinkEditForm form;
    form.url = Record.longLink;
    for (const std::string &tag : Record.tags)
        form.tags += (form.tags.empty() ? "" : ", ") + tag;
    if (Record.rules.expiresAt)
        form.expires = IsoTime(*Record.rules.expiresAt).substr(0, 16);
    if (Record.rules.maxVisits)
        form.maxVisits = std::to_string(*Record.rules.maxVisits);
    form.redirectStatus = std::to_string(Record.rules.redirectStatus);
    form.forwardQuery = Record.rules.forwardQuery;
    form.publicStats = Record.publicStats;
    form.hasPassword = !Record.rules.passwordHash.empty();
    return form;
}

std::string CsrfOf(std::string_view Body)
{
    return QueryField(Body, "csrf");
}

} // namespace KurzoShare::Web
