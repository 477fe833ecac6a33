#pragma once
// The optional clipboard watcher: a long link copied anywhere is handed on
// to be shortened, except a link on the short-link host itself, one shorter
// than the setting, one on a host the user listed, and a copy made while Alt
// was held.

#include <QObject>
#include <QString>
#include <QStringList>

class TClipboardWatcher : public QObject {
    Q_OBJECT

public:
    explicit TClipboardWatcher(QObject *Parent = nullptr);

    void SetOn(bool On);
    bool IsOn() const { return On; }
    void SetRules(const QString &ShortLinkHost, int MinLength, const QStringList &SkipHosts);
public slots:
    // The clipboard will hold Text because Kurzo put it there: not a copy to shorten.
    void Expect(const QString &Text) { Ours = Text; }

public:

    // Whether Text is a link the watcher shortens (the rules alone).
    bool Wanted(const QString &Text) const;

signals:
    void LinkCopied(const QString &Link);

private:
    void Changed();

    bool On = false;
    QString ShortHost;
    int MinLength = 40;
    QStringList SkipHosts;
    QString Ours;
};
