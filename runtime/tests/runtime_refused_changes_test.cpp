// Changes the runtime refuses: refused whole, before anything goes live, so
// that the live set and the saved file stay as they were.
#include "controller_fixture.h"

#include <QSignalSpy>

#include <functional>
#include <vector>

using runtime::RuntimeController;

namespace {

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QJsonObject WithTags(const QJsonArray& tags)
{
    QJsonObject entry = FakeEntry();
    entry.insert("Tags", tags);
    return entry;
}

QJsonObject Tag(const QString& name, const QString& topic)
{
    return QJsonObject{{"Name", name}, {"CustomData", QJsonObject{{"Topic", topic}}}};
}

// Every way a client changes protocols, each giving entry under name: the
// message of its refusal, empty when it was made.
using Change = std::function<QString(const QString& name, const QJsonObject& entry)>;

std::vector<std::pair<const char*, Change>> EveryChange(RuntimeController& controller, const QString& tempDir)
{
    const auto message = [](const RuntimeController::ChangeResult& result) { return result.message; };
    return {
        {"apply", [&controller](const QString& name, const QJsonObject& entry) {
             QJsonObject protocols = controller.Protocols()->GetJsonConfig();
             protocols.insert(name, entry);
             return controller.ApplyConfiguration(protocols).message;
         }},
        {"upsert of a new protocol", [&controller, message](const QString& name, const QJsonObject& entry) {
             return message(controller.UpsertProtocol("", name, entry));
         }},
        {"upsert of an existing one", [&controller, message](const QString&, const QJsonObject& entry) {
             return message(controller.UpsertProtocol("kept", "kept", entry));
         }},
        {"import", [&controller, message](const QString& name, const QJsonObject& entry) {
             return message(controller.ImportProtocols({{name, entry}}));
         }},
        {"import of a file", [&controller, tempDir](const QString& name, const QJsonObject& entry) {
             QFile file(tempDir + "/import.json");
             file.open(QIODevice::WriteOnly);
             file.write(QJsonDocument(QJsonObject{{name, entry}}).toJson());
             file.close();
             return controller.ImportConfigFromPath(file.fileName()).isEmpty() ? QStringLiteral("refused") : QString();
         }},
    };
}

class RefusedChangeFixture : public ControllerTest::ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        AttachStores(*controller);
        ASSERT_EQ(controller->ApplyConfiguration({{"kept", FakeEntry({{"Pass", "p"}})}}).outcome,
                  ReplaceResult::Applied);
        liveBefore = controller->Protocols()->GetJsonConfig();
        fileBefore = FileBytes(paths.ConfigurationFile());
        revisionBefore = controller->ConfigurationRevision();
    }

    // The live set and the file as they were before the refused change, and
    // the file naming the protocols that run.
    void ExpectNothingChanged()
    {
        TestSupport::Spin(50);
        EXPECT_EQ(controller->Protocols()->GetJsonConfig(), liveBefore);
        EXPECT_EQ(FileBytes(paths.ConfigurationFile()), fileBefore);
        EXPECT_EQ(controller->ConfigurationRevision(), revisionBefore);
        EXPECT_EQ(SavedProtocols().keys(), controller->Protocols()->GetJsonConfig().keys());
    }

    QJsonObject liveBefore;
    QByteArray fileBefore;
    quint64 revisionBefore = 0;
};

}  // namespace

// A tag is known by its name: two of one name would become one, and a tag
// without one could not be found; every change carrying either is refused.
TEST_F(RefusedChangeFixture, UnnamedOrRepeatedTagsAreRefusedByEveryChange)
{
    QJsonArray unnamedMillion;
    for (int n = 0; n < 1000000; ++n)
        unnamedMillion.append(QJsonObject());
    struct Case {
        const char* what;
        QJsonArray tags;
        QString message;  // for the protocol "p"
    };
    const std::vector<Case> cases{
        {"one name twice", {Tag("a", "first"), Tag("b", "b"), Tag("a", "second")},
         "tag 'a' of protocol '%1' is named more than once"},
        {"an empty name", {Tag("a", "a"), Tag("", "none")}, "a tag of protocol '%1' has no name"},
        {"no name at all", {Tag("a", "a"), QJsonObject{{"CustomData", QJsonObject()}}},
         "a tag of protocol '%1' has no name"},
        {"a tag that is no object", {Tag("a", "a"), 7}, "a tag of protocol '%1' has no name"},
        {"a million empty objects", unnamedMillion, "a tag of protocol '%1' has no name"},
    };
    for (const auto& [how, change] : EveryChange(*controller, root.path())) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(how) + ": " + c.what);
            const QString name = QString::fromLatin1(how).startsWith("upsert of an existing") ? "kept" : "p";
            const QString refusal = change(name, WithTags(c.tags));
            if (QString::fromLatin1(how) == "import of a file")
                EXPECT_EQ(refusal, "refused");
            else
                EXPECT_EQ(refusal, c.message.arg(name));
            ExpectNothingChanged();
        }
    }
    // Names of their own pass, also in two protocols.
    EXPECT_TRUE(controller->UpsertProtocol("", "p", WithTags({Tag("a", "1"), Tag("b", "2")})).ok);
    EXPECT_TRUE(controller->UpsertProtocol("", "q", WithTags({Tag("a", "1")})).ok);
}

// A secret is stored under its protocol's identifier. A change whose
// protocol has none (an "id" setting given empty) cannot be saved, and is
// refused before it goes live rather than left running unsaved.
TEST_F(RefusedChangeFixture, ASecretWithoutAnIdIsRefusedBeforeItGoesLive)
{
    const QJsonObject unidentified = FakeEntry({{"id", ""}, {"Pass", "q"}});
    for (const auto& [how, change] : EveryChange(*controller, root.path())) {
        if (QString::fromLatin1(how) == "import of a file")
            continue;  // the desktop's own runtime saves nothing
        SCOPED_TRACE(how);
        const QString name = QString::fromLatin1(how).startsWith("upsert of an existing") ? "kept" : "p";
        EXPECT_EQ(change(name, unidentified), QStringLiteral("protocol '%1' has no stable id for secret 'Pass'").arg(name));
        ExpectNothingChanged();
    }
    for (const QString& key : store->Keys())
        EXPECT_FALSE(store->Get(key) == std::optional<QString>("q")) << key.toStdString();
    // Without a secret there is nothing to store: the same change is made.
    EXPECT_TRUE(controller->UpsertProtocol("", "p", FakeEntry({{"id", ""}})).ok);
}

// An upsert may add links only to protocols that exist; a link the protocol
// already holds is kept as it is, also when its destination went since, so
// that a removal by someone else never blocks an edit of another protocol.
TEST_F(RefusedChangeFixture, AnUpsertAddsNoLinkToAMissingProtocol)
{
    const auto withLinkTo = [](const QString& protocol, const QJsonObject& settings = {}) {
        QJsonObject entry = FakeEntry(settings);
        entry.insert("Tags", QJsonArray{QJsonObject{
                                 {"Name", "x"},
                                 {"Links", QJsonArray{QJsonObject{{"DestinationProtocol", protocol},
                                                                  {"DestinationTag", "x"}}}}}});
        return entry;
    };
    struct Case {
        const char* what;
        QString previous;
        QString name;
        QString destination;
    };
    const std::vector<Case> refused{
        {"a new protocol", "", "p", "gone"},
        {"an existing one", "kept", "kept", "gone"},
        // After the rename nothing goes by the old name.
        {"a renamed one, to its old name", "kept", "renamed", "kept"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(controller->UpsertProtocol(c.previous, c.name, withLinkTo(c.destination)).message,
                  QStringLiteral("the link of tag 'x' of protocol '%1' to tag 'x' of protocol '%2' is refused: "
                                 "there is no protocol '%2'")
                      .arg(c.name, c.destination));
        ExpectNothingChanged();
    }

    // To a protocol that exists, and to the protocol itself, under its new
    // name too.
    ASSERT_TRUE(controller->UpsertProtocol("", "other", FakeEntry()).ok);
    EXPECT_TRUE(controller->UpsertProtocol("kept", "kept", withLinkTo("other")).ok);
    EXPECT_TRUE(controller->UpsertProtocol("", "self", withLinkTo("self")).ok);
    EXPECT_TRUE(controller->UpsertProtocol("self", "selfRenamed", withLinkTo("selfRenamed")).ok);

    // Someone removes the destination: the link left behind does not block
    // the next edit of the protocol that holds it.
    controller->RemoveProtocol("other");
    ASSERT_FALSE(controller->Protocols()->NameExists("other"));
    EXPECT_TRUE(controller->UpsertProtocol("kept", "kept", withLinkTo("other", {{"Note", "edited"}})).ok);
    const QJsonObject kept = controller->Protocols()->GetJsonConfig().value("kept").toObject();
    const QJsonArray links = kept.value("Tags").toArray().at(0).toObject().value("Links").toArray();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0]["DestinationProtocol"].toString(), "other");
}
