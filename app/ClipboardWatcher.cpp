#include "ClipboardWatcher.h"

#include "LinkText.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

bool OnHost(const QString &Host, const QString &Listed)
{
    return Host == Listed || Host.endsWith(u'.' + Listed);
}

} // namespace

TClipboardWatcher::TClipboardWatcher(QObject *Parent) : QObject(Parent)
{
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TClipboardWatcher::Changed);
}

void TClipboardWatcher::SetOn(bool On_)
{
    On = On_;
}

void TClipboardWatcher::SetRules(const QString &ShortLinkHost, int MinLength_, const QStringList &SkipHosts_)
{
    // The setting may carry a port; the link's host is compared without it.
    ShortHost = ShortLinkHost.section(u':', 0, 0).toLower();
    MinLength = MinLength_;
    SkipHosts = SkipHosts_;
}

bool TClipboardWatcher::Wanted(const QString &Text) const
{
    const QString link = LinkIn(Text);
    // Only what was copied as an address: a bare host is not taken here.
    if (link.isEmpty() || link != Text.trimmed() || link.size() < MinLength)
        return false;
    const QString host = HostOf(link);
    if (!ShortHost.isEmpty() && OnHost(host, ShortHost))
        return false;
    for (const QString &listed : SkipHosts)
        if (OnHost(host, listed))
            return false;
    return true;
}

void TClipboardWatcher::Changed()
{
    if (!On)
        return;
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    if (!Ours.isEmpty() && text == Ours) {
        Ours.clear();
        return;
    }
    // Alt held while copying: this one stays long (no copy needs Alt, so
    // no ordinary copy is missed).
    if (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier)
        return;
    if (Wanted(text))
        emit LinkCopied(text.trimmed());
}
