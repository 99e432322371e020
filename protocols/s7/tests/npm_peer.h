// The independent S7 peers from npm (node-snap7, which builds its native part at install, and
// nodes7), pinned by a lockfile and installed once into the build tree; and a long-running
// peer process that a test can kill.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
    return "NODE_PATH='" + std::string(S7_NPM_WORK_DIR) + "/node_modules' timeout 120 node '" +
           std::string(S7_NPM_PEER_DIR) + "/" + script + "' " + arguments + " 2>&1";
}

// Installs the pinned peers unless they already load; several test programs may ask at once,
// so the install runs under a file lock. An empty result means ready; otherwise why not.
inline std::string InstallPeers()
{
    namespace fs = std::filesystem;
    std::string output;
    if (RunShell("command -v node && command -v npm", &output) != 0)
        return "node and npm are not installed";
    const fs::path work = S7_NPM_WORK_DIR;
    fs::create_directories(work);
    for (const char* file : {"package.json", "package-lock.json"})
        fs::copy_file(fs::path(S7_NPM_PEER_DIR) / file, work / file, fs::copy_options::overwrite_existing);
    // node-snap7 builds its native part against the installed Node.js headers (no download).
    const std::string check = "NODE_PATH='" + work.string() +
                              "/node_modules' node -e \"require('node-snap7');require('nodes7')\" 2>/dev/null";
    const std::string install = "cd '" + work.string() +
                                "' && npm_config_nodedir=/usr npm_config_build_from_source=true timeout 600 npm ci "
                                "--no-audit --no-fund --loglevel=error 2>&1";
    const int lock = open((work / "install.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        return "cannot lock the npm peer folder";
    output.clear();
    if (RunShell(check, &output) != 0)
        RunShell(install, &output);
    const int status = RunShell(check, &output);
    close(lock);
    return status == 0 ? std::string() : "installing the npm peers failed: " + output;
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
        const std::string modules = "NODE_PATH=" + std::string(S7_NPM_WORK_DIR) + "/node_modules";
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
