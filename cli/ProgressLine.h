#pragma once
// A progress line on standard error, shown only when it is a terminal and a
// batch runs: how far the batch is ("782/1000"), which link, which request
// of it, a wait the service asked for, and the time left of
// RunTimeoutSeconds. It is rewritten in place and erased before anything
// else is written to the terminal.

#include "Batch.h"
#include "ShortLinkCommand.h"

#include <string>

namespace KurzoCli {

class ProgressLine {
public:
    explicit ProgressLine(bool Wanted);

    void show(const BatchTally &Tally, const std::string &Where, const GetLinks::RunProgress &Progress);
    void clear();

private:
    bool enabled = false;
    bool shown = false;
};

// The line's text, without the terminal's controls.
std::string ProgressText(const BatchTally &Tally, const std::string &Where, const GetLinks::RunProgress &Progress);

} // namespace KurzoCli
