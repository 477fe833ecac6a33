#pragma once
// Writes values into an INI file's text line by line, so that a file edited
// by hand keeps its comments, blank lines and order: a key's line is changed
// where it stands, a new key goes after the last line of its section, a new
// section at the end. Reading stays with libinih.

#include <QString>
#include <QStringList>

class TIniLines {
public:
    explicit TIniLines(const QString &Text);

    // Empty Value: the key's line goes (the built-in value then holds).
    void Set(const QString &Section, const QString &Key, const QString &Value);
    QString Text() const;

private:
    // The line index of [Section]'s header, -1 when absent.
    int SectionStart(const QString &Section) const;
    // One past the section's last key or comment line.
    int SectionEnd(int Start) const;
    int KeyLine(int Start, int End, const QString &Key) const;

    QStringList Lines;
    bool EndsWithNewline = true;
};
