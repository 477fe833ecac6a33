#pragma once
// The links of a run in order: the arguments, with "-" standing for the lines
// of standard input. Each link is read in the locale's character set and
// trimmed of the white space around it. Standard input that is a plain file
// is read whole first, so that a batch knows how many links it has; a pipe
// or a terminal is read a line at a time, as the lines come.

#include "Interrupt.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace KurzoCli {

struct Input {
    std::optional<std::u16string> link; // none: not valid text in the locale's codeset
    std::string where;                  // "第 2 个参数", "第 7 行" (batch messages)
    bool blank() const { return link && link->empty(); }
};

class LinkInput {
public:
    // Arguments as given; those not valid in the locale's codeset are kept as such.
    LinkInput(const std::vector<const char *> &Arguments, InterruptWatch &Interrupt);
    ~LinkInput();
    LinkInput(const LinkInput &) = delete;
    LinkInput &operator=(const LinkInput &) = delete;

    bool readsStandardInput() const { return readsStdin; }
    // The first argument (from 1) that is not valid text in the locale's codeset; 0 when none.
    std::size_t firstUnreadableArgument() const;
    // The number of links that are not blank, when known before the end; 0 otherwise.
    std::size_t knownTotal() const { return total; }
    // The next link; false at the end (or once the run is cancelled).
    bool next(Input &Into);

private:
    bool nextLine(Input &Into);
    std::optional<std::string> readLine();

    struct Item {
        bool dash = false;
        Input input;
    };
    std::vector<Item> items;
    std::size_t at = 0;
    bool readsStdin = false;
    bool stdinRead = false; // read whole already, into lines
    std::deque<std::string> lines;
    std::size_t lineNumber = 0;
    std::size_t total = 0;
    InterruptWatch &interrupt;
    char *buffer = nullptr;
    std::size_t capacity = 0;
};

} // namespace KurzoCli
