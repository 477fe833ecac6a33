#pragma once
// A progress line on standard error, shown only when it is a terminal and a
// batch runs: which link, which request of it, and the time left of
// RunTimeoutSeconds. It is rewritten in place and erased before anything
// else is written to the terminal.

#include "ShortLinkCommand.h"

#include <string>

namespace KurzoCli {

class ProgressLine {
public:
    explicit ProgressLine(bool Wanted);

    void show(const std::string &Where, const GetLinks::RunProgress &Progress);
    void clear();

private:
    bool enabled = false;
    bool shown = false;
};

} // namespace KurzoCli
