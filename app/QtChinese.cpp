/*
 * Loads Qt's zh_CN qtbase translation from Qt's translations folder, whatever the locale, and
 * installs it. The translator is parented to the application, so it lives as long as the
 * application does.
 */
#include "QtChinese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool LoadQtChinese(QCoreApplication &Application)
{
    auto *translator = new QTranslator(&Application);
    // The interface is Chinese whatever the user's locale.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
