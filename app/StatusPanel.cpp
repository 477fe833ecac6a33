/*
 * SetSentence stores the full text and sets it as the tooltip, then Fit shows whatever part fits
 * the label's current width; resizeEvent fits it again. A click, or Enter or Space while focused,
 * emits WholeSentenceAsked with the stored text, never the cut one.
 */
#include "StatusPanel.h"

#include <QKeyEvent>
#include <QMouseEvent>

TStatusPanel::TStatusPanel(QWidget *Parent) : QLabel(Parent)
{
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
}

void TStatusPanel::SetSentence(const QString &Text)
{
    WholeText = Text;
    setToolTip(Text);
    Fit();
}

void TStatusPanel::Fit()
{
    // Both margins come off the contents width.
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().horizontalAdvance(WholeText) <= room
                              ? WholeText
                              : fontMetrics().elidedText(WholeText, Qt::ElideRight, room);
    setText(shown);
    // Reachable by Tab only while there is more to read than it shows.
    const bool cut = shown != WholeText;
    setFocusPolicy(cut ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(cut ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Once the text fits again the focus is given up, so Tab no longer stops on it.
    if (!cut && hasFocus())
        clearFocus();
}

void TStatusPanel::mouseReleaseEvent(QMouseEvent *Event)
{
    // Only a release inside the label counts, so a press dragged off it does nothing; an empty
    // sentence goes to QLabel.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) &&
        !WholeText.isEmpty()) {
        emit WholeSentenceAsked(WholeText);
        return;
    }
    QLabel::mouseReleaseEvent(Event);
}

void TStatusPanel::keyPressEvent(QKeyEvent *Event)
{
    switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!WholeText.isEmpty()) {
            emit WholeSentenceAsked(WholeText);
            return;
        }
        break;
    default:
        break;
    }
    QLabel::keyPressEvent(Event);
}

void TStatusPanel::resizeEvent(QResizeEvent *Event)
{
    // The base class handles the resize first, so contentsRect already holds the new width when
    // Fit runs.
    QLabel::resizeEvent(Event);
    Fit();
}
