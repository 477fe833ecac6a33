#pragma once
// The head of the service's commonest answers (a short link's redirect, an
// unknown code's 404, a 200 page such as a password link's form) written
// straight into a reused buffer: these always
// have the same few fields, so going through a response object and its
// serializer would cost more than the request itself.

#include "request/Answer.h"

#include <string>

namespace KurzoShare::Http {

// Whether Page goes out through FormatPlainHead.
bool IsPlain(const Answer &Page);

// Page's head, as the serializer would write it: status line, Page's
// headers in their order, then Connection (when it differs from the
// version's default), Keep-Alive (when the connection stays open) and
// Content-Length; Out keeps its capacity.
void FormatPlainHead(std::string &Out, const Answer &Page, unsigned Version, bool KeepAlive);

} // namespace KurzoShare::Http
