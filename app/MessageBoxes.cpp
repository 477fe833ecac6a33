// The default sinks show the real box, in plain text.

#include "MessageBoxes.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>

#include <utility>

namespace {

// Titles every box (no space, unlike the form's ProductTitle).
const QString ApplicationTitle = QStringLiteral("Kurzo短网址生成器");

// A box narrower than its title has the title cut by the window manager
// ("Ku... 成器"): the box is made wide enough to carry it whole beside the
// title bar's buttons.
void FitTitle(QMessageBox &Box)
{
    const int width = QFontMetrics(QGuiApplication::font()).horizontalAdvance(ApplicationTitle) * 3 / 2 + 120;
    if (auto *grid = qobject_cast<QGridLayout *>(Box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(),
                      0, 1, grid->columnCount());
}

void ShowBox(QWidget *Owner, MessageKind Kind, const QString &Text)
{
    const auto icon = Kind == MessageKind::Error     ? QMessageBox::Critical
                      : Kind == MessageKind::Warning ? QMessageBox::Warning
                                                     : QMessageBox::NoIcon;
    QMessageBox box(icon, ApplicationTitle, Text, QMessageBox::Ok, Owner);
    box.setTextFormat(Qt::PlainText);
    FitTitle(box);
    box.exec();
}

bool AskInBox(QWidget *Owner, const QString &Text)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle, Text, QMessageBox::Yes | QMessageBox::Cancel, Owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    FitTitle(box);
    return box.exec() == QMessageBox::Yes;
}

QuestionSink &CurrentQuestionSink()
{
    static QuestionSink sink = AskInBox;
    return sink;
}

MessageSink &CurrentSink()
{
    static MessageSink sink = ShowBox;
    return sink;
}

} // namespace

MessageSink SetMessageSink(MessageSink Sink)
{
    MessageSink previous = std::move(CurrentSink());
    CurrentSink() = Sink ? std::move(Sink) : MessageSink(ShowBox);
    return previous;
}

QuestionSink SetQuestionSink(QuestionSink Sink)
{
    QuestionSink previous = std::move(CurrentQuestionSink());
    CurrentQuestionSink() = Sink ? std::move(Sink) : QuestionSink(AskInBox);
    return previous;
}

bool AskQuestion(QWidget *Owner, const QString &Text)
{
    return CurrentQuestionSink()(Owner, Text);
}

void ShowMessage(QWidget *Owner, const QString &Text, MessageKind Kind)
{
    CurrentSink()(Owner, Kind, Text);
}
