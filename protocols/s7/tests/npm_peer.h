// The independent S7 peers from npm (node-snap7 and nodes7, installed with the other npm test
// peers before the tests run) as one-shot commands, and a long-running peer process that a test
// can kill.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "npm_peers.h"

namespace s7test {

inline int RunShell(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[512];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr)
        *output += chunk;
    return pclose(pipe);
}

inline std::string NodeCommand(const std::string& script, const std::string& arguments)
{
    return "NODE_PATH='" KORVANE_NPM_MODULES "' timeout 120 node '" +
           std::string(S7_NPM_PEER_DIR) + "/" + script + "' " + arguments + " 2>&1";
}

// A node script that runs until stopped; started() once it printed "ready".
class PeerProcess {
public:
    PeerProcess(const std::string& script, const std::string& argument)
    {
        int out[2];
        int in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        const std::string modules = "NODE_PATH=" KORVANE_NPM_MODULES;
        const std::string path = std::string(S7_NPM_PEER_DIR) + "/" + script;
        const char* argv[] = {"node", path.c_str(), argument.c_str(), nullptr};
        std::vector<char*> env;
        env.push_back(const_cast<char*>(modules.c_str()));
        for (char** e = environ; *e != nullptr; ++e)
            env.push_back(*e);
        env.push_back(nullptr);
        if (posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        output_ = out[0];
        input_ = in[1];
        started_ = pid_ > 0 && WaitForLine("ready");
    }
    ~PeerProcess()
    {
        Kill();
        close(output_);
        close(input_);
    }
    bool started() const { return started_; }
    const std::string& log() const { return log_; }
    // Sends one command line and returns the next line the script prints, or empty after a time-out.
    std::string Command(const std::string& line)
    {
        const std::string text = line + "\n";
        if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return {};
        const std::size_t from = log_.size();
        if (!ReadUntil([&] { return log_.find('\n', from) != std::string::npos; }))
            return {};
        const std::size_t end = log_.find('\n', from);
        std::string answer = log_.substr(from, end - from);
        log_.erase(from);
        return answer;
    }
    // SIGSTOP freezes the peer (a PLC that stops answering), SIGCONT lets it go on. A stop takes
    // effect when each thread is next scheduled, which on a busy machine can be after the test's next
    // request: wait until every thread shows as stopped.
    void Signal(int signal)
    {
        if (pid_ <= 0)
            return;
        kill(pid_, signal);
        if (signal != SIGSTOP)
            return;
        for (int attempt = 0; attempt < 500 && !AllThreadsStopped(); ++attempt)
            usleep(10000);
    }
    void Kill()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    bool AllThreadsStopped() const
    {
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            FILE* stat = fopen((task.path() / "stat").c_str(), "r");
            if (stat == nullptr)
                continue;
            char line[512] = {};
            const bool read = fgets(line, sizeof line, stat) != nullptr;
            fclose(stat);
            // The state follows the command name in parentheses, which may itself hold blanks.
            const char* close = read ? strrchr(line, ')') : nullptr;
            if (close == nullptr || close[1] != ' ' || (close[2] != 'T' && close[2] != 't'))
                return false;
        }
        return !error;
    }

    bool WaitForLine(const std::string& line)
    {
        return ReadUntil([&] { return log_.find(line + "\n") != std::string::npos; });
    }

    template <typename Done>
    bool ReadUntil(Done done)
    {
        pollfd p{output_, POLLIN, 0};
        char chunk[256];
        while (!done()) {
            if (poll(&p, 1, 60000) != 1)
                return false;
            const ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            log_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    bool started_ = false;
    std::string log_;
};

} // namespace s7test
