// Runs a shell command for tests that drive outside tools.
#pragma once

#include <cstdio>
#include <string>

namespace vorn_test {

// The command's exit status as pclose reports it; what it printed on standard output is
// appended to output.
inline int run_shell(const std::string &command, std::string *output)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[512];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr)
        *output += chunk;
    return pclose(pipe);
}

}  // namespace vorn_test
