#include "dropping_link.h"

#include <QProcess>
#include <QStringList>

#include <unistd.h>

namespace {

constexpr int kCommandTimeoutMs = 10000;

// Runs the command with script on its standard input; the output when it
// failed, else nothing.
QString Run(const QStringList& command, const QByteArray& script = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    process.write(script);
    process.closeWriteChannel();
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    const QString output = QString::fromUtf8(process.readAll()).trimmed();
    return command.join(' ') + ": " + (output.isEmpty() ? process.errorString() : output);
}

}  // namespace

DroppingLink::DroppingLink()
{
    if (::geteuid() != 0) {
        error = QStringLiteral("a network namespace needs root");
        return;
    }
    // Unique to this process, in a network of four addresses of its own.
    const int pid = static_cast<int>(::getpid());
    const QString net = QStringLiteral("10.213.%1.%2").arg((pid >> 6) & 255);
    const int base = (pid & 63) * 4;
    name = QStringLiteral("kv-sqlcut-%1").arg(pid);
    outer = QStringLiteral("kvco%1").arg(pid);
    const QString inner = QStringLiteral("kvci%1").arg(pid);
    peer = net.arg(base + 2);
    const QList<QStringList> steps{
        {"ip", "netns", "add", name},
        {"ip", "link", "add", outer, "type", "veth", "peer", "name", inner, "netns", name},
        {"ip", "addr", "add", net.arg(base + 1) + "/30", "dev", outer},
        {"ip", "link", "set", outer, "up"},
        {"ip", "-n", name, "addr", "add", peer + "/30", "dev", inner},
        {"ip", "-n", name, "link", "set", inner, "up"},
        {"ip", "-n", name, "link", "set", "lo", "up"},
    };
    for (const QStringList& step : steps) {
        error = Run(step);
        if (!error.isEmpty())
            return;
    }
}

DroppingLink::~DroppingLink()
{
    // The link goes with the namespace.
    if (!name.isEmpty())
        Run({"ip", "netns", "del", name});
}

bool DroppingLink::Drop(bool dropping)
{
    const QStringList nft{"ip", "netns", "exec", name, "nft", "-f", "-"};
    if (!dropping)
        return Run(nft, "delete table inet cut\n").isEmpty();
    return Run(nft, "table inet cut {\n"
                    "  chain in { type filter hook input priority 0; policy drop; iifname \"lo\" accept; }\n"
                    "  chain out { type filter hook output priority 0; policy drop; oifname \"lo\" accept; }\n"
                    "}\n")
        .isEmpty();
}
