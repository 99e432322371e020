#include "ethernet_ip_platform.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <sys/socket.h>

namespace EthernetIpPlatform {
namespace {

using EthernetIpCipTranslation::TranslatedStream;

constexpr std::uint16_t kStandardTcpPort = 44818;
constexpr std::uint16_t kStandardUdpPort = 2222;
constexpr std::uint8_t kListIdentityCommand = 0x63;
// One receive from the socket while a translated stream fills.
constexpr std::size_t kReceiveChunk = 4096;

thread_local ScopedPorts::State t_scope;

vorn_platform g_table;
vorn_platform g_wrapped;  // the host's own entries that the wrappers call
bool g_initialized = false;

std::mutex g_streams_mutex;
std::unordered_map<vorn_socket, TranslatedStream> g_streams;

bool InScope(PortRole role)
{
    return t_scope.active && t_scope.role == role;
}

vorn_status Bind(vorn_socket socket, vorn_sockaddr address)
{
    // A restarted adapter must rebind a port whose old connections linger in TIME_WAIT.
    const int fd = g_table.socket_fd ? g_table.socket_fd(socket) : -1;
    int type = 0;
    socklen_t size = sizeof type;
    if (fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM) {
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    }
    if (InScope(PortRole::Adapter)) {
        if (address.port == kStandardUdpPort)
            address.port = t_scope.udpPort;
        else if (address.port == kStandardTcpPort)
            address.port = t_scope.tcpPort;
    }
    return g_wrapped.socket_bind(socket, address);
}

vorn_status Connect(vorn_socket socket, vorn_sockaddr address)
{
    if (InScope(PortRole::Scanner) && address.port == kStandardTcpPort)
        address.port = t_scope.tcpPort;
    return g_wrapped.socket_connect(socket, address);
}

// When this thread serves an adapter on another port than 44818, a
// ListIdentity reply leaves announcing that port; copy holds the rewritten
// reply. Every other message passes as it is.
const std::uint8_t* Announced(const std::uint8_t* bytes, std::size_t length, QByteArray* copy)
{
    if (!InScope(PortRole::Adapter) || t_scope.tcpPort == kStandardTcpPort || !bytes || length < 2 ||
        bytes[0] != kListIdentityCommand || bytes[1] != 0)
        return bytes;
    *copy = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
    auto* rewritten = reinterpret_cast<std::uint8_t*>(copy->data());
    EthernetIpCipTranslation::AnnounceListenPort(rewritten, length, t_scope.tcpPort);
    return rewritten;
}

vorn_status SendTo(vorn_socket socket, const std::uint8_t* bytes, std::size_t length, vorn_sockaddr address,
                   std::size_t* sent)
{
    if (InScope(PortRole::Scanner) && address.port == kStandardUdpPort)
        address.port = t_scope.udpPort;
    QByteArray copy;
    return g_wrapped.socket_sendto(socket, Announced(bytes, length, &copy), length, address, sent);
}

vorn_status Send(vorn_socket socket, const std::uint8_t* bytes, std::size_t length, std::size_t* sent)
{
    QByteArray copy;
    return g_wrapped.socket_send(socket, Announced(bytes, length, &copy), length, sent);
}

vorn_status Recv(vorn_socket socket, std::uint8_t* buffer, std::size_t capacity, std::size_t* received)
{
    if (!InScope(PortRole::Adapter) || t_scope.instances.IsDefault())
        return g_wrapped.socket_recv(socket, buffer, capacity, received);
    std::lock_guard lock(g_streams_mutex);
    TranslatedStream& stream = g_streams[socket];
    if (stream.ready.isEmpty()) {
        std::uint8_t chunk[kReceiveChunk];
        std::size_t count = 0;
        const vorn_status status = g_wrapped.socket_recv(socket, chunk, sizeof chunk, &count);
        if (status != VORN_OK) {
            if (received)
                *received = 0;
            return status;
        }
        stream.pending.append(reinterpret_cast<const char*>(chunk), static_cast<qsizetype>(count));
        EthernetIpCipTranslation::SplitMessages(&stream, t_scope.instances);
    }
    const std::size_t count = std::min(static_cast<std::size_t>(stream.ready.size()), capacity);
    if (count > 0 && buffer)
        std::memcpy(buffer, stream.ready.constData(), count);
    stream.ready.remove(0, static_cast<qsizetype>(count));
    if (received)
        *received = buffer ? count : 0;
    return VORN_OK;
}

vorn_status Close(vorn_socket socket)
{
    {
        std::lock_guard lock(g_streams_mutex);
        g_streams.erase(socket);
    }
    return g_wrapped.socket_close(socket);
}

}  // namespace

vorn_status Initialize()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (g_initialized)
        return VORN_OK;
    const vorn_status status = vorn_platform_host_init();
    if (status != VORN_OK)
        return status;
    g_wrapped = *vorn_platform_get();
    g_table = g_wrapped;
    g_table.socket_close = Close;
    g_table.socket_bind = Bind;
    g_table.socket_connect = Connect;
    g_table.socket_send = Send;
    g_table.socket_recv = Recv;
    g_table.socket_sendto = SendTo;
    const vorn_status registered = vorn_platform_set(&g_table);
    g_initialized = registered == VORN_OK;
    return registered;
}

ScopedPorts::ScopedPorts(PortRole role, std::uint16_t tcpPort, std::uint16_t udpPort,
                         const EthernetIpCipTranslation::AdapterInstances& instances)
    : previous(t_scope)
{
    t_scope = {true, role, tcpPort, udpPort, instances};
}

ScopedPorts::~ScopedPorts()
{
    t_scope = previous;
}

}  // namespace EthernetIpPlatform
