#pragma once
// A database password given on the command line is readable by every user
// in /proc/PID/cmdline for as long as the program runs: once the arguments
// are copied, the password's bytes in them are overwritten, as other daemons
// do. PGPASSWORD, ~/.pgpass (or PGPASSFILE) and KURZO_DB keep it off the
// command line from the start.

namespace KurzoShare::Admin {

// Overwrites with 'x' the password of a postgresql:// URI in Value (in its
// user part and in a "password=" parameter); true when there was one.
bool HideUriPassword(char *Value);

// The same for every --db value of Argv; true when a password was hidden.
bool HideDbPasswords(int Argc, char **Argv);

} // namespace KurzoShare::Admin
