#include "window/ui_test_hook.h"

std::unique_ptr<UiTestHook> UiTestHook::FromEnvironment()
{
    return nullptr;
}
