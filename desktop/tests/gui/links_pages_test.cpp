// Qt Quick Test runner for the links editor's forms and the workspace's tag
// and mapping pages: the QML documents and scripts come from the program's
// own resources; none of these tests needs the view model.
#include <QtQuickTest>

QUICK_TEST_MAIN(links_pages)
