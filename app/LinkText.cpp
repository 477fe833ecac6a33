#include "LinkText.h"

#include <QRegularExpression>
#include <QUrl>

QString WithWebScheme(const QString &Text)
{
    // A host of labels with at least one dot, an optional port, then a path,
    // query or nothing; no scheme, no spaces.
    static const QRegularExpression bare(
        QStringLiteral(R"(^(?:[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?\.)+\p{L}[\p{L}\p{N}-]*(?::\d{1,5})?(?:[/?#]\S*)?$)"));
    if (Text.contains(QStringLiteral("://")) || !bare.match(Text).hasMatch())
        return Text;
    return QStringLiteral("https://") + Text;
}

QString HostOf(const QString &Link)
{
    const QUrl url(Link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https"))
        return {};
    return url.host().toLower();
}

QString LinkIn(const QString &Text)
{
    const QString t = Text.trimmed();
    if (t.isEmpty() || t.size() > 8192 || t.contains(QRegularExpression(QStringLiteral("\\s"))))
        return {};
    const QString link = WithWebScheme(t);
    return HostOf(link).isEmpty() ? QString() : link;
}
