#pragma once
// Sets an environment variable for one scope and restores it afterwards.

#include <string>

namespace KurzoTest {

class ScopedEnv {
public:
    ScopedEnv(const char *Name, const char *Value); // a null Value removes the variable
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

} // namespace KurzoTest
