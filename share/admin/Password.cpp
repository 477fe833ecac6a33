#include "admin/Password.h"

#include "web/secrets/AccountSecrets.h"
#include "web/links/LinkFields.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace KurzoShare::Admin {
namespace {

// Echo off on the terminal for as long as it lives, and back as it was after.
class NoEcho {
public:
    NoEcho()
    {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho()
    {
        if (active_)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho &) = delete;
    NoEcho &operator=(const NoEcho &) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

std::optional<std::string> Line()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<std::string> Asked(const char *Prompt)
{
    std::fputs(Prompt, stderr);
    std::fflush(stderr);
    NoEcho quiet;
    return Line();
}

} // namespace

std::optional<std::string> ReadNewPassword(std::string &Error)
{
    const std::string rule = "a password must be " + std::to_string(Web::MinPasswordBytes) + " to " +
                             std::to_string(Web::MaxPasswordBytes) + " bytes long";
    const auto fits = [](const std::string &Password) {
        return Password.size() >= Web::MinPasswordBytes && Password.size() <= Web::MaxPasswordBytes;
    };
    std::optional<std::string> password;
    if (::isatty(STDIN_FILENO)) {
        // The rule before it is typed, and checked at once, not after typing it twice.
        std::fprintf(stderr, "The password is %zu to %zu bytes long.\n", Web::MinPasswordBytes, Web::MaxPasswordBytes);
        password = Asked("New password: ");
        if (password && !fits(*password)) {
            Error = rule;
            return std::nullopt;
        }
        auto again = Asked("The same again: ");
        if (password && again && *password != *again) {
            Error = "the two passwords differ";
            return std::nullopt;
        }
    } else {
        password = Line();
    }
    if (!password) {
        Error = "no password on standard input";
        return std::nullopt;
    }
    if (!fits(*password)) {
        Error = rule;
        return std::nullopt;
    }
    return password;
}

} // namespace KurzoShare::Admin
