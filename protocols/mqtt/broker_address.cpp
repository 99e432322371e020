#include "broker_address.h"

#include <QHostAddress>

#include <netdb.h>
#include <sys/socket.h>

BrokerAddress BrokerAddress::LookUp(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (rc != 0)
        return {QString(), QString::fromLocal8Bit(::gai_strerror(rc))};
    const QHostAddress first(found->ai_addr);
    ::freeaddrinfo(found);
    return {first.toString(), QString()};
}
