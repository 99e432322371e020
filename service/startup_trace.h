#pragma once

namespace service {

// One "korvane_startup" line on standard error per start-up stage, flushed at
// once, so a slow start can be read off a journal without a debugger.
void TraceStartup(const char* stage);

}  // namespace service
