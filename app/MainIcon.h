#pragma once
// The program's icon.

#include <QIcon>

// The canister icon, 128 and 256 pixels.
QIcon MainIcon();
