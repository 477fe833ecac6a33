#pragma once
// kurzo-cli's command line: options first (or anywhere before "--"), then links.

#include <optional>
#include <string>
#include <vector>

namespace KurzoCli {

struct Options {
    bool json = false;
    bool help = false;
    bool version = false;
    std::optional<std::string> apiUrl;       // --api-url: overrides [Service] ApiUrl
    std::optional<std::string> apiTokenFile; // --api-token-file: overrides [Service] ApiTokenFile
    std::optional<std::string> alias;        // --alias: the chosen code of the one link
    std::optional<std::string> lookup;       // --lookup: read this code back instead
    std::vector<const char *> links;
    std::string problem; // bad usage, in one line; empty when the line is fine
};

Options ParseOptions(int argc, char **argv);

} // namespace KurzoCli
