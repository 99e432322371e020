// Qt Quick Test runner for the workspace operations: the script comes from
// the program's own resources; the editor it drives is the test's own.
#include <QtQuickTest>

QUICK_TEST_MAIN(workspace_operations)
