#pragma once
// The tests' servers are all on loopback; a proxy named in the caller's
// environment would send their requests elsewhere.

namespace KurzoTest {

// Removes every proxy variable, in both spellings, from this process's environment.
void ClearProxyEnvironment();

} // namespace KurzoTest
