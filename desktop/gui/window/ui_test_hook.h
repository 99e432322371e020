#pragma once

#include <memory>

class QQmlEngine;
class ViewModel;

// Lets a window test find what a person sees: built only with the CMake
// option KORVANE_UI_TEST_HOOKS, never in an installed program. With
// KORVANE_UI_TEST_HOOK=<socket> set it answers JSON lines on that socket
// (owner-only); otherwise, and in every other build, it does not exist.
// Declared beside the window that starts it; test_hook/ makes it, so
// nothing of the window reaches into the hook.
class UiTestHook {
public:
    static std::unique_ptr<UiTestHook> FromEnvironment();
    virtual ~UiTestHook() = default;
    // The view model the hook invokes and watches, and the engine whose
    // context the pages it opens get.
    virtual void Watch(ViewModel* model, QQmlEngine* engine) = 0;
};
