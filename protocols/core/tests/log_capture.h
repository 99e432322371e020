#pragma once

#include <QString>
#include <QStringList>

// What the process logged while a test ran: the errors and status lines that
// the log manager mirrors, and the Qt warnings. Install() once in main, after
// the log root is set.
namespace LogCapture {

void Install();
void Clear();
// Mirrored error lines as "subject: message (details)".
QStringList Errors();
QStringList Warnings();
int CountErrorsContaining(const QString& text);
int CountWarningsContaining(const QString& text);

}  // namespace LogCapture
