#include "SongFont.h"

#include <QStringList>

// "宋体" is rarely installed on Linux; fall back to song-style faces that are.
QFont SongFont(int PixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                      QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("Source Han Serif SC")});
    font.setPixelSize(PixelSize);
    return font;
}
