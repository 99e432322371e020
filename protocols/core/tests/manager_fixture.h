#pragma once

// A protocol manager with fake devices, shared by the manager's tests.
#include "fake_protocol.h"
#include "log_capture.h"
#include "protocol_manager.h"
#include "test_support.h"

#include <gtest/gtest.h>

using TestSupport::MakeLink;
using TestSupport::MakeTag;

namespace ManagerTest {

inline ProtocolData FakeData(const QString& name, const QStringList& tags = {"x", "y", "z"},
                      const QMap<QString, QVariant>& settings = {})
{
    ProtocolData data;
    data.name = name;
    data.type = FakeProtocol::kType;
    data.customData = settings;
    for (const QString& tag : tags)
        data.AddNewTag(MakeTag(tag));
    return data;
}

inline QStringList Writes(const QString& protocol)
{
    QStringList writes;
    const QList<FakeProtocol::Event> journal = FakeProtocol::Journal();
    for (const auto& event : journal)
        if (event.protocol == protocol && event.kind == "write")
            writes << event.tag + "=" + event.value;
    return writes;
}

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeProtocol::ClearJournal();
        LogCapture::Clear();
        manager = std::make_unique<ProtocolManager>();
    }

    void TearDown() override
    {
        manager.reset();
        EXPECT_TRUE(TestSupport::WaitUntil([] { return FakeProtocol::LiveCount() == 0; }));
    }

    void Create(const ProtocolData& data) { manager->CreateNewProtocolInstance(data.name, data.type, data); }

    void CreateConnected(const ProtocolData& data)
    {
        Create(data);
        manager->ChangeProtocolStatus(data.name);
    }

    ProtocolData Snapshot(const QString& name)
    {
        std::optional<ProtocolData> snapshot;
        std::function<void(ProtocolData)> callback = [&snapshot](ProtocolData data) { snapshot = data; };
        manager->GetProtocolInfo(name, callback);
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return snapshot.has_value(); }));
        return snapshot.value_or(ProtocolData());
    }

    std::unique_ptr<ProtocolManager> manager;
};

}  // namespace ManagerTest

using ManagerTest::FakeData;
using ManagerTest::ManagerFixture;
using ManagerTest::Writes;
