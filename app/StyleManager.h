#pragma once
// Visual styles carried in the program's resources as Qt style sheets,
// switched to by name.

#include <QString>
#include <QStringList>

namespace TStyleManager {

// Registers the resources of the window (styles, icons); safe to call twice.
void InitResources();

QStringList StyleNames();

// Applies the style sheet ":/styles/<Name>.qss" to the whole application.
// On failure the look stays as it was and, if asked, an error box says so.
bool TrySetStyle(const QString &Name, bool ShowErrorDialog = true);

} // namespace TStyleManager
