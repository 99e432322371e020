#include "standard_input.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// A longer line is cut there; the rest of it is read and dropped.
constexpr qsizetype kMaxLineBytes = 65536;

// The terminal state to put back if a signal ends the process mid-line.
int echoFd = -1;
termios savedTerminal{};

void RestoreAndReraise(int number)
{
    ::tcsetattr(echoFd, TCSANOW, &savedTerminal);
    static const char kLineEnd = '\n';
    (void)!::write(STDERR_FILENO, &kLineEnd, 1);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

// Echo off for one scope, and the signal handlers that undo it.
class EchoOff {
public:
    explicit EchoOff(int fd)
    {
        if (::tcgetattr(fd, &savedTerminal) != 0)
            return;
        echoFd = fd;
        struct sigaction action {};
        action.sa_handler = RestoreAndReraise;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previousInt);
        ::sigaction(SIGTERM, &action, &previousTerm);
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(fd, TCSANOW, &quiet);
    }

    ~EchoOff()
    {
        if (echoFd < 0)
            return;
        ::tcsetattr(echoFd, TCSANOW, &savedTerminal);
        ::sigaction(SIGINT, &previousInt, nullptr);
        ::sigaction(SIGTERM, &previousTerm, nullptr);
        echoFd = -1;
        // The Enter that ended the line was not shown either.
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
};

}  // namespace

QString ReadLineFrom(int fd)
{
    QByteArray line;
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == '\n')
            break;
        if (line.size() < kMaxLineBytes)
            line.append(byte);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

QString ReadLineWithoutEcho(int fd)
{
    const EchoOff quiet(fd);
    return ReadLineFrom(fd);
}

InputSources StandardInput()
{
    InputSources sources;
    sources.isTerminal = ::isatty(STDIN_FILENO) == 1;
    sources.readLine = [] { return ReadLineFrom(STDIN_FILENO); };
    sources.readHiddenLine = [] { return ReadLineWithoutEcho(STDIN_FILENO); };
    sources.prompt = [](const QString& text) {
        std::fputs(text.toLocal8Bit().constData(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    };
    return sources;
}

}  // namespace cli
