#pragma once
// The edit form of "/links/CODE" as sent: read from its body, then checked
// by the same field rules as the API's PATCH, so that both refuse alike.

#include "store/LinkStore.h"
#include "web/own/LinkEditPage.h"
#include "web/links/LinkFields.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace KurzoShare::Web {

struct EditPost {
    LinkEditForm form;
    std::string password; // empty: unchanged
    bool clearPassword = false;
    std::string csrf;
};

// Nothing when the body is no form encoding.
std::optional<EditPost> ReadEditPost(std::string_view Body);
// The fields to change, or why not. The target and the expiry are left out where they are
// Stored's, so that a link past its expiry or with a target of older rules can still be edited.
std::variant<LinkFields, Refusal> CheckEditPost(const EditPost &Post, const LinkEditForm &Stored,
                                                     const ShareRules &Rules, long long Now);
// The form as a stored link fills it.
LinkEditForm FormOf(const LinkRecord &Record);

// The csrf field of a form body; empty when absent or not decoding.
std::string CsrfOf(std::string_view Body);

} // namespace KurzoShare::Web
