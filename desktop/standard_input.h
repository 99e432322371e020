#pragma once

#include "command_line_inputs.h"

namespace cli {

// The real process's sources: file descriptor 0 for lines, standard error for
// prompts. At a terminal a hidden line is read with the echo turned off.
InputSources StandardInput();

// One line from fd without its line end (LF or CR LF); empty at end of input.
// Reads byte by byte so nothing after the line is taken from the descriptor.
QString ReadLineFrom(int fd);
// The same with the terminal's echo off while the line is read, restored on
// return, at end of input and when SIGINT or SIGTERM ends the process; the
// line end that the hidden Enter did not show is written to standard error.
QString ReadLineWithoutEcho(int fd);

}  // namespace cli
