#include "test_lan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

bool runProgram(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(10000);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    *error = QStringLiteral("%1 %2: %3").arg(program, arguments.join(' '), QString::fromLocal8Bit(process.readAll()));
    return false;
}

namespace {

QByteArray namespaceOf(qint64 pid)
{
    char target[128] = {};
    const QByteArray path = QStringLiteral("/proc/%1/ns/net").arg(pid).toLatin1();
    const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

const char* const kBridge = "kvdisc0";

} // namespace

TestLan::~TestLan()
{
    for (auto& [octet, holder] : holders_) {
        holder->kill();
        holder->waitForFinished(3000);
    }
    QString ignored;
    runProgram("ip", {"link", "del", kBridge}, &ignored);
}

bool TestLan::create(QString* error)
{
    return runProgram("ip", {"link", "add", kBridge, "type", "bridge"}, error) &&
           runProgram("ip", {"addr", "add", "198.18.42.1/24", "dev", kBridge}, error) &&
           runProgram("ip", {"link", "set", kBridge, "up"}, error);
}

bool TestLan::addHost(int octet, QString* error)
{
    // The holder keeps the host's namespace alive and dies with the test.
    auto holder = std::make_unique<QProcess>();
    holder->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    holder->start("unshare", {"--net", "sleep", "3600"});
    if (!holder->waitForStarted(5000)) {
        *error = QStringLiteral("cannot start a namespace holder");
        return false;
    }
    const QString pid = QString::number(holder->processId());
    const QByteArray own = namespaceOf(QCoreApplication::applicationPid());
    QElapsedTimer timer;
    timer.start();
    while (namespaceOf(holder->processId()) == own && timer.elapsed() < 5000)
        QThread::msleep(5);
    const QString outer = QStringLiteral("kvh%1").arg(octet);
    const QString inside = QStringLiteral("ip link set lo up && ip addr add %1/24 dev eth0 && ip link set eth0 up")
                               .arg(address(octet));
    holders_[octet] = std::move(holder);
    return runProgram("ip", {"link", "add", outer, "type", "veth", "peer", "name", "eth0", "netns", pid}, error) &&
           runProgram("ip", {"link", "set", outer, "master", kBridge, "up"}, error) &&
           runProgram("nsenter", enter(octet).mid(1) + QStringList{"sh", "-c", inside}, error);
}

bool TestLan::plantNeighbor(int octet, const QString& mac, QString* error)
{
    return runProgram("ip", {"neigh", "add", address(octet), "lladdr", mac, "dev", kBridge, "nud", "permanent"}, error);
}

QStringList TestLan::enter(int octet) const
{
    const auto holder = holders_.find(octet);
    const QString pid = holder == holders_.end() ? QString() : QString::number(holder->second->processId());
    return {"nsenter", "-t", pid, "-n", "--"};
}
