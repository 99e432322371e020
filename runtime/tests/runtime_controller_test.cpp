#include "controller_fixture.h"

#include <QSignalSpy>

TEST_F(ControllerFixture, NewControllerIsSignedOutAndInProcess)
{
    EXPECT_FALSE(controller->HasActiveSession());
    EXPECT_EQ(controller->SessionRestoreState(), "signedOut");
    EXPECT_TRUE(controller->CanExportConfiguration());
    EXPECT_FALSE(controller->IsAttachedToService());
    EXPECT_FALSE(controller->StopService());
    ASSERT_NE(controller->Session(), nullptr);
    EXPECT_EQ(controller->Session()->GetUserId(), QString());
    EXPECT_EQ(controller->Health().ToJson(),
              QJsonObject({{"userLoggedIn", false}, {"protocols", 0}, {"connected", 0}, {"disconnected", 0},
                           {"error", 0}, {"logWriteError", ""}}));
}

TEST_F(ControllerFixture, RestoreStateSignalsOnlyOnChange)
{
    QSignalSpy spy(controller.get(), &runtime::RuntimeFacade::sessionRestoreStateChanged);
    controller->SetSessionRestoreState("signedOut");
    EXPECT_EQ(spy.count(), 0);
    controller->SetSessionRestoreState("retrying");
    controller->SetSessionRestoreState("retrying");
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(ControllerFixture, SavedUserNeedsIdAndEmail)
{
    QSignalSpy established(controller.get(), &runtime::RuntimeController::sessionEstablished);
    QSettings* settings = controller->Auth().GetUserSavedSettings();
    settings->setValue("id", "user-1");
    bool out = true;
    EXPECT_FALSE(controller->ApplySavedUser(&out));
    EXPECT_FALSE(out);
    EXPECT_FALSE(controller->HasActiveSession());
    EXPECT_EQ(controller->SessionRestoreState(), "signedOut");

    settings->setValue("email", "user@example.com");
    EXPECT_TRUE(controller->ApplySavedUser(&out));
    EXPECT_TRUE(out);
    EXPECT_TRUE(controller->HasActiveSession());
    EXPECT_EQ(controller->SessionRestoreState(), "ready");
    EXPECT_EQ(established.count(), 1);
    EXPECT_EQ(controller->Health().userLoggedIn, true);

    controller->ClearActiveSession();
    EXPECT_FALSE(controller->HasActiveSession());
}

TEST_F(ControllerFixture, RestoreWithoutSavedSessionGoesStraightToSignedOut)
{
    controller->SetSessionRestoreState("retrying");
    QStringList states;
    QObject::connect(controller.get(), &runtime::RuntimeFacade::sessionRestoreStateChanged,
                     [&] { states << controller->SessionRestoreState(); });
    QSignalSpy restored(controller.get(), &runtime::RuntimeController::sessionRestored);
    bool out = true;
    EXPECT_FALSE(controller->RestoreSession(&out));
    EXPECT_FALSE(out);
    EXPECT_EQ(states, QStringList({"signedOut"}));
    EXPECT_FALSE(controller->HasActiveSession());
    EXPECT_EQ(restored.count(), 0);
}

TEST_F(ControllerFixture, HealthCountsProtocolsByStatusAndFacadeOperationsReachTheManager)
{
    ASSERT_TRUE(controller->UpsertProtocol("", "a", FakeEntry({}, 1)).ok);
    ASSERT_TRUE(controller->UpsertProtocol("", "b", FakeEntry({{"FakeConnect", "fail"}})).ok);
    ASSERT_TRUE(controller->UpsertProtocol("", "c", FakeEntry()).ok);
    ASSERT_TRUE(WaitUntil([&] { return controller->Health().connected == 1; }));
    runtime::ServiceHealth health = controller->Health();
    EXPECT_EQ(health.protocols, 3);
    EXPECT_EQ(health.disconnected, 2);

    controller->PrepareForExit();
    EXPECT_TRUE(WaitUntil([&] { return controller->Health().connected == 0; }));
    EXPECT_EQ(controller->Protocols()->GetProtocolCount(), 3);

    controller->RemoveProtocol("missing");
    EXPECT_EQ(controller->Protocols()->GetProtocolCount(), 3);
    controller->RemoveProtocol("a");
    EXPECT_FALSE(controller->Protocols()->NameExists("a"));
    controller->ClearProtocols();
    EXPECT_EQ(controller->Protocols()->GetProtocolCount(), 0);
}
