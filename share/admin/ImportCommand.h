#pragma once
// "kurzo-share import FILE": links from a file of this service's export, of
// another link service's export, or of an SQLite file of kurzo-share.

#include "admin/Commands.h"

#include <string>

namespace KurzoShare::Admin {

int ImportCommand(const Args &Rest);

// Every link of the SQLite file From into the store at Into, each checked as a new link.
int ImportSqliteFile(const std::string &From, const std::string &Into);

} // namespace KurzoShare::Admin
