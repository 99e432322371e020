#pragma once

#include <QString>

namespace gui {

// The start-up's texts, in the translation context of the program's entry.
QString StartUpText(const char* text);

// A start-up message: critical, one OK button, plain text (paths and the
// service's refusals are shown as they are, never as markup).
void ShowStartUpMessage(const QString& title, const QString& text);

}  // namespace gui
