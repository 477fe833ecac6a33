/*
 * Turns the arguments and standard input into one ordered stream of Input values. The constructor
 * decodes each argument once and notes whether any is "-". When standard input is a regular file,
 * it also reads the file whole into lines and counts the non-blank ones; otherwise it sets total
 * to 0. next walks the items, and each "-" yields lines, taken from that queue or straight from
 * getline.
 */
#include "LinkInput.h"

#include "LocaleText.h"
#include "SafeText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace KurzoCli {

namespace {

// Bytes that do not decode stay nullopt, which keeps invalid text apart from a blank line; a blank
// line decodes to an empty string once trimmed.
std::optional<std::u16string> Decoded(std::string_view Bytes)
{
    std::optional<std::u16string> Text = GetLinks::DecodeTypedText(Bytes);
    if (Text)
        *Text = std::u16string(GetLinks::TrimmedSpace(*Text));
    return Text;
}

bool IsPlainFile(int Fd)
{
    struct stat About {};
    return ::fstat(Fd, &About) == 0 && S_ISREG(About.st_mode);
}

} // namespace

LinkInput::LinkInput(const std::vector<const char *> &Arguments, InterruptWatch &Interrupt) : interrupt(Interrupt)
{
    for (std::size_t I = 0; I < Arguments.size(); ++I) {
        Item It;
        It.dash = std::strcmp(Arguments[I], "-") == 0;
        readsStdin = readsStdin || It.dash;
        if (!It.dash)
            It.input = Input{Decoded(Arguments[I]), "第 " + std::to_string(I + 1) + " 个参数"};
        // For the arguments "a", "" and "b" this counts 2; a dash adds nothing here.
        total += It.dash || It.input.blank() ? 0 : 1;
        items.push_back(std::move(It));
    }
    if (!readsStdin)
        return;
    if (!IsPlainFile(STDIN_FILENO)) {
        total = 0; // lines still to come: not known
        return;
    }
    while (std::optional<std::string> Line = readLine()) {
        const std::optional<std::u16string> Text = Decoded(*Line);
        // A line that does not decode still counts as a link; only a line that decodes to empty
        // text is left out of the count.
        total += Text && Text->empty() ? 0 : 1;
        lines.push_back(std::move(*Line));
    }
    stdinRead = true;
}

LinkInput::~LinkInput() { std::free(buffer); }

std::size_t LinkInput::firstUnreadableArgument() const
{
    for (std::size_t I = 0; I < items.size(); ++I)
        if (!items[I].dash && !items[I].input.link)
            return I + 1;
    return 0;
}

std::optional<std::string> LinkInput::readLine()
{
    // The flag brackets getline, so a signal that arrives during the wait ends the program at once
    // instead of waiting for a line.
    interrupt.setBlockedOnInput(true);
    const ssize_t N = ::getline(&buffer, &capacity, stdin);
    interrupt.setBlockedOnInput(false);
    if (N < 0)
        return std::nullopt;
    std::string_view Line(buffer, static_cast<std::size_t>(N));
    // This removes both "\n" and "\r\n" endings; a last line with no newline is kept whole.
    if (Line.ends_with('\n'))
        Line.remove_suffix(1);
    if (Line.ends_with('\r'))
        Line.remove_suffix(1);
    return std::string(Line);
}

bool LinkInput::nextLine(Input &Into)
{
    std::optional<std::string> Line;
    if (stdinRead) {
        if (!lines.empty()) {
            Line = std::move(lines.front());
            lines.pop_front();
        }
    } else {
        Line = readLine();
    }
    if (!Line)
        return false;
    Into = Input{Decoded(*Line), "第 " + std::to_string(++lineNumber) + " 行"};
    return true;
}

bool LinkInput::next(Input &Into)
{
    while (at < items.size() && !interrupt.interrupted()) {
        if (!items[at].dash) {
            Into = items[at++].input;
            return true;
        }
        if (nextLine(Into))
            return true;
        ++at; // this "-" is done; a second one finds standard input at its end
    }
    return false;
}

} // namespace KurzoCli
