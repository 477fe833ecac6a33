#pragma once
// The window's font.

#include <QFont>

// "宋体", or the song-style face installed in its place.
QFont SongFont(int PixelSize);
