// Roles from credentials, and access.json merged into the built-in policy.
#include "authorization_policy.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

ipc::PeerIdentity Peer(quint32 uid, quint32 gid, QSet<quint32> supplementary = {})
{
    ipc::PeerIdentity peer;
    peer.valid = true;
    peer.uid = uid;
    peer.gid = gid;
    peer.groups = supplementary;
    peer.groups.insert(gid);
    return peer;
}

// Writes access.json owned by this process and writable by it alone.
class AccessFile : public ::testing::Test {
protected:
    QString Write(const QByteArray& content)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);
        return path;
    }

    std::optional<ipc::AuthorizationPolicy> Load(const ipc::AuthorizationPolicy& base = {})
    {
        error.clear();
        return ipc::LoadAuthorizationPolicy(path, base, &error);
    }

    QTemporaryDir dir;
    QString path = dir.filePath("access.json");
    QString error;
};

TEST(Role, NamesAndTheirInverse)
{
    EXPECT_EQ(ipc::RoleName(ipc::Role::None), "none");
    EXPECT_EQ(ipc::RoleName(ipc::Role::Read), "read");
    EXPECT_EQ(ipc::RoleName(ipc::Role::Operator), "operator");
    EXPECT_EQ(ipc::RoleName(ipc::Role::Administrator), "administrator");
    EXPECT_EQ(ipc::RoleName(static_cast<ipc::Role>(7)), "none");
    for (auto role : {ipc::Role::Read, ipc::Role::Operator, ipc::Role::Administrator})
        EXPECT_EQ(ipc::RoleFromName(ipc::RoleName(role)), role);
    for (const char* other : {"none", "Read", "", "admin"})
        EXPECT_FALSE(ipc::RoleFromName(other)) << other;
}

TEST(RoleFor, HighestMatchingListWinsAndInvalidPeersGetNone)
{
    ipc::AuthorizationPolicy policy;
    policy.administratorUids = {0};
    policy.operatorUids = {501};
    policy.readGids = {20};
    policy.readSids = {""};  // an empty sid never matches

    EXPECT_EQ(policy.RoleFor(Peer(0, 0)), ipc::Role::Administrator);
    EXPECT_EQ(policy.RoleFor(Peer(501, 20)), ipc::Role::Operator);
    EXPECT_EQ(policy.RoleFor(Peer(600, 600, {20})), ipc::Role::Read);
    EXPECT_EQ(policy.RoleFor(Peer(600, 20)), ipc::Role::Read);
    EXPECT_EQ(policy.RoleFor(Peer(600, 600)), ipc::Role::None);
    ipc::PeerIdentity unread = Peer(0, 0);
    unread.valid = false;
    EXPECT_EQ(policy.RoleFor(unread), ipc::Role::None);

    policy.everyoneMayRead = true;
    EXPECT_EQ(policy.RoleFor(Peer(600, 600)), ipc::Role::Read);
    EXPECT_EQ(policy.RoleFor(unread), ipc::Role::None);
}

TEST_F(AccessFile, MissingFileGivesTheBaseUnchanged)
{
    ipc::AuthorizationPolicy base;
    base.administratorUids = {0, 77};
    const auto policy = Load(base);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->administratorUids, base.administratorUids);
    EXPECT_FALSE(policy->everyoneMayRead);
}

TEST_F(AccessFile, FileAddsToTheBaseAndNeverRemoves)
{
    Write(R"({"administratorUids":[4294967295],"operatorGids":[12],"readUids":[65534],
              "readSids":["S-1", 5],"everyoneMayRead":"yes","scriptRoots":["/x"],"unknown":1,
              "readGids":"not an array"})");
    ipc::AuthorizationPolicy base;
    base.administratorUids = {0};
    base.everyoneMayRead = true;
    const auto policy = Load(base);
    ASSERT_TRUE(policy) << error.toStdString();
    EXPECT_EQ(policy->administratorUids, (QSet<quint32>{0, 4294967295u}));
    EXPECT_EQ(policy->operatorGids, QSet<quint32>{12});
    EXPECT_EQ(policy->readUids, QSet<quint32>{65534});
    EXPECT_TRUE(policy->readGids.isEmpty());
    EXPECT_EQ(policy->readSids, (QSet<QString>{"S-1", ""}));
    // A present non-boolean replaces the default with false.
    EXPECT_FALSE(policy->everyoneMayRead);
}

TEST_F(AccessFile, RefusesMalformedFilesWithTheirReason)
{
    const QString idText = "user and group ids must be whole numbers from 0 to 4294967295";
    const struct {
        const char* content;
        QString error;
    } cases[] = {
        {R"({"readUids":[1, 4294967296]})", idText},
        {R"({"operatorGids":[-1]})", idText},
        {R"({"administratorUids":[1.5]})", idText},
        {R"({"readGids":["5"]})", idText},
        {"[1]", "no error occurred"},
        {"{\"readUids\":", "unterminated object"},
    };
    for (const auto& c : cases) {
        Write(c.content);
        EXPECT_FALSE(Load()) << c.content;
        EXPECT_EQ(error, c.error) << c.content;
    }
}

TEST_F(AccessFile, RefusesAFileOthersMayWrite)
{
    for (mode_t mode : {0664, 0646}) {
        Write(R"({"administratorUids":[65534]})");
        ::chmod(QFile::encodeName(path).constData(), mode);
        EXPECT_FALSE(Load()) << mode;
        EXPECT_EQ(error, "must be writable only by root or the service's user");
    }
}

TEST_F(AccessFile, RefusesAFileOwnedByAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    Write(R"({"administratorUids":[65534]})");
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_FALSE(Load());
    EXPECT_EQ(error, "must be writable only by root or the service's user");
}

}  // namespace
