// Qt Quick Test runner for the logs window: the QML documents come from the
// program's own resources.
#include <QtQuickTest>

QUICK_TEST_MAIN(logs_window)
