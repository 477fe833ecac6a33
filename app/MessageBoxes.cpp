// The default sinks show the real box, in plain text.

#include "MessageBoxes.h"

#include <QMessageBox>

#include <utility>

namespace {

// Titles every box (no space, unlike the form's ProductTitle).
const QString ApplicationTitle = QStringLiteral("Kurzo短网址生成器");

void ShowBox(QWidget *Owner, MessageKind Kind, const QString &Text)
{
    const auto icon = Kind == MessageKind::Error     ? QMessageBox::Critical
                      : Kind == MessageKind::Warning ? QMessageBox::Warning
                                                     : QMessageBox::NoIcon;
    QMessageBox box(icon, ApplicationTitle, Text, QMessageBox::Ok, Owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool AskInBox(QWidget *Owner, const QString &Text)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle, Text, QMessageBox::Yes | QMessageBox::Cancel, Owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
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
