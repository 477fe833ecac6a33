#pragma once
// Status panel 0: a fixed-width label that shows as much of a sentence as
// fits, keeps the whole of it in its tooltip, and hands the whole sentence
// on when clicked, or when Enter or Space is pressed while it has the focus.

#include <QLabel>
#include <QString>

class TStatusPanel : public QLabel {
    Q_OBJECT

public:
    explicit TStatusPanel(QWidget *Parent = nullptr);

    // The sentence; the label shows its short form.
    void SetSentence(const QString &Text);
    QString Sentence() const { return WholeText; }
    // Whether the label shows less than the whole sentence.
    bool IsCut() const { return text() != WholeText; }

signals:
    void WholeSentenceAsked(const QString &Text);

protected:
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    void Fit();

    QString WholeText;
};
