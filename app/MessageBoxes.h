#pragma once
// Message boxes and yes-or-no questions: every one goes through a sink, so
// that tests can take the text instead of a modal box.

#include <QString>

#include <functional>

class QWidget;

enum class MessageKind { Information, Warning, Error };

// The default shows a box with one OK button.
using MessageSink = std::function<void(QWidget *Owner, MessageKind Kind, const QString &Text)>;
MessageSink SetMessageSink(MessageSink Sink);  // returns the one it replaces
void ShowMessage(QWidget *Owner, const QString &Text, MessageKind Kind = MessageKind::Information);

// The default asks in a box whose buttons are Yes and Cancel.
using QuestionSink = std::function<bool(QWidget *Owner, const QString &Text)>;
QuestionSink SetQuestionSink(QuestionSink Sink);  // returns the one it replaces
bool AskQuestion(QWidget *Owner, const QString &Text);
