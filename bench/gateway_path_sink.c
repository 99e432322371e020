#define _GNU_SOURCE
#include "gateway_path_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Clients served at once; one more is closed at once. */
#define SINK_MOST_CLIENTS 16
/* What a client may have unparsed (a larger packet closes it) and unread
 * of our answers (a client that reads none is closed). */
#define SINK_BUFFER_BYTES (1 << 20)

enum {
    kConnect = 1,
    kPublish = 3,
    kPubrel = 6,
    kSubscribe = 8,
    kUnsubscribe = 10,
    kPingreq = 12,
    kDisconnect = 14,
};

struct SinkClient {
    int fd;
    int version; /* the CONNECT's protocol level: 4 for 3.1.1, 5 for 5 */
    unsigned char in[SINK_BUFFER_BYTES];
    size_t inLength;
    unsigned char out[SINK_BUFFER_BYTES];
    size_t outLength;
};

/* A variable byte integer at data[*at] of at most end, moved past; -1 when
 * incomplete or longer than four bytes. */
static long ReadVarint(const unsigned char* data, size_t end, size_t* at)
{
    long value = 0;
    for (int shift = 0; shift < 28; shift += 7) {
        if (*at >= end)
            return -1;
        const unsigned char byte = data[(*at)++];
        value |= (long)(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return value;
    }
    return -1;
}

static int Append(struct SinkClient* client, const unsigned char* bytes, size_t length)
{
    if (client->outLength + length > SINK_BUFFER_BYTES)
        return -1;
    memcpy(client->out + client->outLength, bytes, length);
    client->outLength += length;
    return 0;
}

/* An answer of the given type byte: the packet id, for MQTT 5 a reason code
 * 0 and no properties when withProperties, and count reason codes 0. */
static int Answer(struct SinkClient* client, unsigned char type, const unsigned char* id, int withProperties, size_t count)
{
    const size_t remaining = 2 + (withProperties ? 1 : 0) + count;
    unsigned char header[8] = {type};
    size_t length = 1;
    for (size_t left = remaining;; left >>= 7) {
        header[length++] = (unsigned char)((left & 0x7F) | (left > 0x7F ? 0x80 : 0));
        if (left <= 0x7F)
            break;
    }
    header[length++] = id[0];
    header[length++] = id[1];
    if (withProperties)
        header[length++] = 0;
    if (Append(client, header, length) != 0)
        return -1;
    static const unsigned char zeros[256];
    for (size_t left = count; left > 0;) {
        const size_t now = left < sizeof zeros ? left : sizeof zeros;
        if (Append(client, zeros, now) != 0)
            return -1;
        left -= now;
    }
    return 0;
}

/* The topic filters of a SUBSCRIBE or UNSUBSCRIBE body from at, each
 * followed by optionBytes; -1 when malformed. */
static long CountFilters(const unsigned char* body, size_t at, size_t end, int optionBytes)
{
    long filters = 0;
    while (at < end) {
        if (at + 2 > end)
            return -1;
        at += 2 + (size_t)((body[at] << 8) | body[at + 1]) + (size_t)optionBytes;
        if (at > end)
            return -1;
        ++filters;
    }
    return filters;
}

/* Acts on one whole packet; -1 closes the client. */
static int HandlePacket(struct SinkClient* client, unsigned char first, const unsigned char* body, size_t length,
                        GatewayPathReceived received)
{
    const int v5 = client->version == 5;
    size_t at = 0;
    switch (first >> 4) {
    case kConnect: {
        if (length < 7)
            return -1;
        const size_t nameLength = (size_t)((body[0] << 8) | body[1]);
        if (2 + nameLength >= length)
            return -1;
        client->version = body[2 + nameLength];
        static const unsigned char connack4[] = {0x20, 0x02, 0x00, 0x00};
        static const unsigned char connack5[] = {0x20, 0x03, 0x00, 0x00, 0x00};
        return client->version == 5 ? Append(client, connack5, sizeof connack5)
                                    : Append(client, connack4, sizeof connack4);
    }
    case kPublish: {
        const int qos = (first >> 1) & 3;
        if (length < 2)
            return -1;
        const size_t topicLength = (size_t)((body[0] << 8) | body[1]);
        at = 2 + topicLength;
        const unsigned char* id = body + at;
        if (qos > 0)
            at += 2;
        if (at > length)
            return -1;
        if (v5) {
            const long properties = ReadVarint(body, length, &at);
            if (properties < 0 || at + (size_t)properties > length)
                return -1;
            at += (size_t)properties;
        }
        received((const char*)body + 2, topicLength, (const char*)body + at, length - at);
        if (qos == 1)
            return Answer(client, 0x40, id, 0, 0);
        if (qos == 2)
            return Answer(client, 0x50, id, 0, 0);
        return 0;
    }
    case kPubrel:
        return length < 2 ? -1 : Answer(client, 0x70, body, 0, 0);
    case kSubscribe:
    case kUnsubscribe: {
        if (length < 2)
            return -1;
        at = 2;
        if (v5) {
            const long properties = ReadVarint(body, length, &at);
            if (properties < 0 || at + (size_t)properties > length)
                return -1;
            at += (size_t)properties;
        }
        const int subscribe = (first >> 4) == kSubscribe;
        const long filters = CountFilters(body, at, length, subscribe ? 1 : 0);
        if (filters < 0)
            return -1;
        /* Granted QoS 0, or unsubscribed; MQTT 3.1.1 gives no codes for
         * an unsubscribe. */
        if (subscribe)
            return Answer(client, 0x90, body, v5, (size_t)filters);
        return Answer(client, 0xB0, body, v5, v5 ? (size_t)filters : 0);
    }
    case kPingreq: {
        static const unsigned char pingresp[] = {0xD0, 0x00};
        return Append(client, pingresp, sizeof pingresp);
    }
    case kDisconnect:
        return -1;
    default:
        return 0;
    }
}

/* Acts on every whole packet read; -1 closes the client. */
static int HandleInput(struct SinkClient* client, GatewayPathReceived received)
{
    size_t at = 0;
    while (at < client->inLength) {
        size_t body = at + 1;
        const long remaining = ReadVarint(client->in, client->inLength, &body);
        if (remaining < 0 || body + (size_t)remaining > client->inLength) {
            if (remaining < 0 && client->inLength - at > 5)
                return -1;
            break;
        }
        if (HandlePacket(client, client->in[at], client->in + body, (size_t)remaining, received) != 0)
            return -1;
        at = body + (size_t)remaining;
    }
    memmove(client->in, client->in + at, client->inLength - at);
    client->inLength -= at;
    /* A packet larger than the buffer never completes. */
    return client->inLength == SINK_BUFFER_BYTES ? -1 : 0;
}

static int Flush(struct SinkClient* client)
{
    while (client->outLength > 0) {
        const ssize_t sent = send(client->fd, client->out, client->outLength, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0)
            return sent < 0 ? 0 : -1;
        memmove(client->out, client->out + sent, client->outLength - (size_t)sent);
        client->outLength -= (size_t)sent;
    }
    return 0;
}

static void Close(struct SinkClient** client)
{
    close((*client)->fd);
    free(*client);
    *client = NULL;
}

int GatewayPathRunSink(int port, GatewayPathReceived received)
{
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (server < 0 || bind(server, (struct sockaddr*)&address, sizeof address) != 0 || listen(server, 16) != 0) {
        perror("sink listen");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    struct SinkClient* clients[SINK_MOST_CLIENTS] = {0};
    for (;;) {
        struct pollfd fds[SINK_MOST_CLIENTS + 1] = {{.fd = server, .events = POLLIN}};
        for (int i = 0; i < SINK_MOST_CLIENTS; ++i) {
            fds[i + 1].fd = clients[i] ? clients[i]->fd : -1;
            fds[i + 1].events = (short)(POLLIN | (clients[i] && clients[i]->outLength > 0 ? POLLOUT : 0));
        }
        if (poll(fds, SINK_MOST_CLIENTS + 1, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = accept(server, NULL, NULL);
            int slot = 0;
            while (slot < SINK_MOST_CLIENTS && clients[slot])
                ++slot;
            if (fd >= 0 && slot < SINK_MOST_CLIENTS && (clients[slot] = calloc(1, sizeof **clients)) != NULL) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients[slot]->fd = fd;
            } else if (fd >= 0) {
                close(fd);
            }
        }
        for (int i = 0; i < SINK_MOST_CLIENTS; ++i) {
            struct SinkClient* client = clients[i];
            if (!client || !fds[i + 1].revents)
                continue;
            if (fds[i + 1].revents & POLLIN) {
                const ssize_t got = recv(client->fd, client->in + client->inLength,
                                         SINK_BUFFER_BYTES - client->inLength, MSG_DONTWAIT);
                if (got > 0)
                    client->inLength += (size_t)got;
                if (got == 0 || (got > 0 && HandleInput(client, received) != 0)) {
                    Close(&clients[i]);
                    continue;
                }
            }
            if ((fds[i + 1].revents & (POLLERR | POLLHUP)) || Flush(client) != 0)
                Close(&clients[i]);
        }
    }
}
