/* The gateway path benchmark's broker that has room (gateway_path_peers
 * sink): takes every PUBLISH at once and hands its topic and payload to
 * received, answering the rest of what MQTT 3.1.1 and 5 clients send just
 * enough for them to go on. */
#ifndef GATEWAY_PATH_SINK_H
#define GATEWAY_PATH_SINK_H

#include <stddef.h>

typedef void (*GatewayPathReceived)(const char* topic, size_t topicLength, const char* payload, size_t payloadLength);

/* Listens on 127.0.0.1:port, prints "ready" once it does, and serves until
 * killed; returns 1 when it cannot listen. */
int GatewayPathRunSink(int port, GatewayPathReceived received);

#endif
