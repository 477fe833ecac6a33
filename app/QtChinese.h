#pragma once
// Qt's own Chinese texts (qt6-translations-l10n), so that standard buttons
// and dialogs match the window's Chinese: "确定", not "OK".

class QCoreApplication;

// True when qtbase_zh_CN was found and installed.
bool LoadQtChinese(QCoreApplication &Application);
