#pragma once

namespace gui {

// The graphical interface: choose or attach the runtime, then run the
// window until the user quits. The process's exit status.
int RunGraphical(int argc, char** argv);

}  // namespace gui
