// s7_probe: a test program (never installed) that serves a simulated PLC or reads and writes one
// through S7PlcConnection, speaking JSON lines.
//
//   s7_probe serve <port> <area>:<db>:<size>...    one line per range clients wrote; ends at EOF
//   s7_probe read <ip> <port> <area> <db> <start> <amount>
//   s7_probe write <ip> <port> <tag settings as JSON> <value>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "s7_plc_connection.h"
#include "s7_plc_simulator.h"

namespace {

void PrintLine(const QJsonObject& object)
{
    std::cout << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

QJsonObject StatusObject(const S7PlcConnection::Status& status)
{
    return {{"code", static_cast<qint64>(status.code)}, {"text", status.Text()}};
}

int Usage()
{
    std::cerr << "usage: s7_probe serve <port> <area>:<db>:<size>... | read <ip> <port> <area> <db> <start> "
                 "<amount> | write <ip> <port> <tag-json> <value>\n";
    return 2;
}

int Serve(const QStringList& args)
{
    std::mutex mutex;
    std::condition_variable wake;
    bool written = false;
    bool ended = false;
    S7PlcSimulator plc([&] {
        std::lock_guard<std::mutex> lock(mutex);
        written = true;
        wake.notify_one();
    });
    for (const QString& spec : args.mid(3)) {
        const QStringList parts = spec.split(':');
        S7ValueCodec::Area area = S7ValueCodec::Area::DB;
        if (parts.size() != 3 || !S7ValueCodec::AreaFromName(parts[0], &area) ||
            !plc.AddArea(area, parts[1].toInt(), parts[2].toInt()))
            return Usage();
    }
    QString error;
    if (!plc.Start(QStringLiteral("127.0.0.1"), args[2].toInt(), &error)) {
        PrintLine({{"error", error}});
        return 1;
    }
    PrintLine({{"listening", args[2].toInt()}});
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        wake.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended) {
        wake.wait(lock, [&] { return written || ended; });
        written = false;
        lock.unlock();
        for (const S7PlcSimulator::WrittenRange& range : plc.TakeClientWrites())
            PrintLine({{"area", S7ValueCodec::AreaName(range.area)},
                       {"db", range.dbNumber},
                       {"start", range.start},
                       {"length", range.length}});
        lock.lock();
    }
    lock.unlock();
    input.join();
    plc.Stop();
    return 0;
}

S7PlcConnection::Status Connect(S7PlcConnection* connection, const QStringList& args)
{
    S7Config::Settings settings;
    settings.ip = args[2];
    settings.port = args[3].toInt();
    return connection->Connect(settings);
}

int Read(const QStringList& args)
{
    S7ValueCodec::Area area = S7ValueCodec::Area::DB;
    if (args.size() != 8 || !S7ValueCodec::AreaFromName(args[4], &area))
        return Usage();
    S7PlcConnection connection;
    S7PlcConnection::Status status = Connect(&connection, args);
    QByteArray bytes;
    if (status.code == 0)
        status = connection.Read(area, args[5].toInt(), args[6].toInt(), args[7].toInt(), &bytes);
    QJsonObject result = StatusObject(status);
    result.insert("hex", QString::fromLatin1(bytes.toHex()));
    PrintLine(result);
    return status.code == 0 ? 0 : 1;
}

int Write(const QStringList& args)
{
    if (args.size() != 6)
        return Usage();
    ProtocolTag tag;
    tag.name = QStringLiteral("probe");
    tag.customData = QJsonDocument::fromJson(args[4].toUtf8()).object().toVariantMap();
    S7ValueCodec::TagLayout layout;
    QString error;
    const bool resolved = S7ValueCodec::ResolveLayout(tag, &layout, &error);
    QByteArray encoded(layout.width, '\0');
    if (!resolved || !S7ValueCodec::Encode(layout, args[5], &encoded, S7ValueCodec::BytePosition(layout), &error)) {
        PrintLine({{"error", error}});
        return 1;
    }
    S7PlcConnection connection;
    S7PlcConnection::Status status = Connect(&connection, args);
    if (status.code == 0)
        status = connection.Write(layout, encoded);
    PrintLine(StatusObject(status));
    return status.code == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == "serve")
        return Serve(args);
    if (args.size() >= 4 && args[1] == "read")
        return Read(args);
    if (args.size() >= 4 && args[1] == "write")
        return Write(args);
    return Usage();
}
