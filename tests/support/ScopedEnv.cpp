#include "ScopedEnv.h"

#include <cstdlib>

namespace KurzoTest {

ScopedEnv::ScopedEnv(const char *Name, const char *Value) : name_(Name)
{
    if (const char *old = std::getenv(Name)) {
        had_ = true;
        old_ = old;
    }
    if (Value)
        ::setenv(Name, Value, 1);
    else
        ::unsetenv(Name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace KurzoTest
