#pragma once
// Starting with the session: an XDG autostart entry, kurzo.desktop under
// $XDG_CONFIG_HOME/autostart, written or removed by the setting.

#include <QString>

namespace Autostart {

QString EntryFile();
// Writes or removes the entry; the problem in Chinese when that failed.
QString Apply(bool On, const QString &Program);

} // namespace Autostart
