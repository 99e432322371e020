#pragma once

#include <QJsonArray>

class QWindow;

// The text of a window as a person reads it: every shown line of every text
// item, where it lies on the screen, and the part of the screen in which the
// item can be seen at all (its window and every clipping item around it). A
// window test compares the two to find a line that is cut at an edge or a
// word broken in two. Test-hook builds only.
QJsonArray UiTestTextLines(QWindow* window);
