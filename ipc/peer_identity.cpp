#include "peer_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace ipc {

namespace {

constexpr size_t kFirstAccountBuffer = 1024;
constexpr size_t kLargestAccountBuffer = 65536;
constexpr int kFirstGroupRoom = 64;
constexpr int kSecondGroupRoom = 128;

// The account name of uid, or an empty text when it has no entry.
QByteArray AccountName(uid_t uid)
{
    std::vector<char> buffer(kFirstAccountBuffer);
    while (true) {
        passwd entry{};
        passwd* found = nullptr;
        const int status = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (status == ERANGE && buffer.size() * 2 <= kLargestAccountBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0 || found == nullptr)
            return {};
        return QByteArray(entry.pw_name);
    }
}

// The user's groups, read with growing room; empty when every try fell short.
std::vector<gid_t> GroupList(const QByteArray& user, gid_t primary)
{
    int room = kFirstGroupRoom;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<gid_t> groups(static_cast<size_t>(room));
        int count = room;
        if (getgrouplist(user.constData(), primary, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            return groups;
        }
        room = attempt == 0 ? std::max(count, kSecondGroupRoom) : std::max(count, room * 2);
    }
    return {};
}

}  // namespace

PeerIdentity ReadPeerIdentity(qintptr socketDescriptor)
{
    // One query yields user, group and process: Linux has no separate
    // peer-pid option.
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                   &length) != 0
        || length != sizeof(credentials))
        return {};

    PeerIdentity peer;
    peer.valid = true;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.pid = credentials.pid > 0 ? credentials.pid : 0;
    peer.groups.insert(peer.gid);
    const QByteArray user = AccountName(credentials.uid);
    if (!user.isEmpty()) {
        for (gid_t group : GroupList(user, credentials.gid))
            peer.groups.insert(group);
    }
    return peer;
}

}  // namespace ipc
