#include "SongFont.h"

#include <QStringList>

// "宋体" is rarely installed on Linux. Where it is not, Noto Sans CJK SC
// (fonts-noto-cjk, a dependency of the package) draws Chinese and Latin
// alike, clearly at 12 and 13 pixels; the thin song faces come after it.
QFont SongFont(int PixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
                      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                      QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC")});
    font.setPixelSize(PixelSize);
    return font;
}
