#include "WebAddress.h"

#include <QDesktopServices>
#include <QUrl>

bool OpenWebAddress(const QString &Text)
{
    // The short-link box can hold whatever the outside service sent, so only
    // web addresses are handed on.
    const QUrl url(Text.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}
