#pragma once
// Why a run gave no short link, in one Chinese sentence, whole: what the
// service said and the setting to look at come from the core's failure.

#include "ShortLinkCommand.h"

#include <string>

namespace KurzoCli {

// Where the requests went: the API's address or the share page's host.
std::string ServiceAddress(const GetLinks::ServiceSettings &Settings);

std::u16string RunFailureText(const GetLinks::ShortLinkResult &Result, const GetLinks::LoadedSettings &Settings);

} // namespace KurzoCli
