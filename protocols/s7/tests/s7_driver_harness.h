// End-to-end helpers for the S7 drivers: protocol configurations for kv_harness, the npm peers run
// as outside clients, and counts of the events kv_harness printed.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <string>

#include "harness_process.h"
#include "npm_peer.h"

namespace s7test {

struct TagSpec {
    QString name;
    QJsonObject settings;  // the tag's custom data
    QJsonArray links;
};

inline QJsonObject Tag(const QString& area, int db, int offset, const QString& type, bool writable = false)
{
    QJsonObject tag{{"Area", area}, {"Offset", offset}, {"DataType", type}};
    if (area == "DB")
        tag.insert("DbNumber", db);
    if (writable)
        tag.insert("Access", "ReadWrite");
    return tag;
}

inline QJsonObject Link(const QString& protocol, const QString& tag)
{
    return {{"DestinationProtocol", protocol}, {"DestinationTag", tag}};
}

inline QJsonObject Protocol(const QString& type, const QJsonObject& settings, const QList<TagSpec>& tags)
{
    QJsonArray list;
    for (const TagSpec& tag : tags)
        list.append(QJsonObject{{"Name", tag.name}, {"CustomData", tag.settings}, {"Links", tag.links}});
    return {{"Type", type}, {"CustomData", settings}, {"Tags", list}};
}

inline QByteArray Configuration(const QJsonObject& protocols)
{
    return QJsonDocument(protocols).toJson(QJsonDocument::Compact);
}

// Events printed so far that hold every member of wanted.
inline int CountEvents(const HarnessProcess& harness, const QJsonObject& wanted)
{
    return static_cast<int>(std::count_if(harness.events.cbegin(), harness.events.cend(), [&](const QJsonObject& e) {
        for (auto it = wanted.begin(); it != wanted.end(); ++it)
            if (e.value(it.key()) != it.value())
                return false;
        return true;
    }));
}

// Errors of protocol whose message starts with prefix (the details follow in brackets).
inline int CountErrors(const HarnessProcess& harness, const QString& protocol, const QString& prefix)
{
    return static_cast<int>(std::count_if(harness.events.cbegin(), harness.events.cend(), [&](const QJsonObject& e) {
        return e.value("event") == "error" && e.value("protocol") == protocol &&
               e.value("message").toString().startsWith(prefix);
    }));
}

// Reads the lines printed so far.
inline void Pump(HarnessProcess& harness)
{
    harness.WaitForEvent(QJsonObject(), 0);
}

inline bool WaitForErrors(HarnessProcess& harness, const QString& protocol, const QString& prefix, int count = 1,
                          int timeout_ms = 10000)
{
    return TestSupport::WaitUntil(
        [&] { return Pump(harness), CountErrors(harness, protocol, prefix) >= count; }, timeout_ms);
}

inline bool WaitForEvents(HarnessProcess& harness, const QJsonObject& wanted, int count, int timeout_ms = 10000)
{
    return TestSupport::WaitUntil([&] { return Pump(harness), CountEvents(harness, wanted) >= count; }, timeout_ms);
}

inline QJsonObject Error(const QString& protocol, const QString& message)
{
    return {{"event", "error"}, {"protocol", protocol}, {"message", message}};
}

inline QJsonObject Value(const QString& protocol, const QString& tag, const QString& value)
{
    return {{"event", "value"}, {"protocol", protocol}, {"tag", tag}, {"value", value}};
}

inline QJsonObject Status(const QString& protocol, const QString& status)
{
    return {{"event", "status"}, {"protocol", protocol}, {"status", status}};
}

// Runs a node script to its end and parses the JSON it printed.
inline QJsonDocument RunNodeJson(const std::string& script, const std::string& arguments)
{
    std::string output;
    const int status = RunShell(NodeCommand(script, arguments), &output);
    EXPECT_EQ(status, 0) << output;
    return QJsonDocument::fromJson(QByteArray::fromStdString(output));
}

} // namespace s7test
