/*
 * Lists the styles as the .qss files under :/styles in the resources that InitResources registers,
 * and applies one by name as the application-wide style sheet.
 */
#include "StyleManager.h"

#include "MessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFile>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitKurzoResources()
{
    Q_INIT_RESOURCE(kurzo);
}

namespace TStyleManager {

void InitResources()
{
    InitKurzoResources();
}

QStringList StyleNames()
{
    QStringList names;
    for (const QString &file : QDir(QStringLiteral(":/styles")).entryList({QStringLiteral("*.qss")}))
        names << file.chopped(4);
    return names;
}

bool TrySetStyle(const QString &Name, bool ShowErrorDialog)
{
    QFile file(QStringLiteral(":/styles/") + Name + QStringLiteral(".qss"));
    QString sheet;
    // An empty name, or one with a slash, is never opened, so only files directly in :/styles can
    // load.
    if (!Name.isEmpty() && !Name.contains(u'/') && file.open(QIODevice::ReadOnly))
        sheet = QString::fromUtf8(file.readAll());
    // A missing, unreadable or blank sheet counts as a failure and leaves the current sheet in
    // place.
    if (sheet.trimmed().isEmpty()) {
        if (ShowErrorDialog)
            ShowMessage(nullptr, QStringLiteral("无法应用视觉风格“%1”，将使用默认外观。").arg(Name),
                        MessageKind::Error);
        return false;
    }
    qApp->setStyleSheet(sheet);
    return true;
}

} // namespace TStyleManager
