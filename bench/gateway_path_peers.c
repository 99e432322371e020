/* The peers of the gateway path benchmark, one program with two roles:
 *
 *   gateway_path_peers device <port> <shared file>
 *     A Modbus TCP device (libmodbus, TCP_NODELAY). Every read of a holding
 *     register adds one to it, so each poll cycle changes every register, and
 *     the device notes the time of each answer per register and value.
 *
 *   gateway_path_peers subscriber <broker port> <shared file>
 *     An MQTT subscriber (libmosquitto) on bench/r/#: a message on
 *     bench/r/<i> carrying value v is counted, and its latency is the time
 *     since the device answered register i with v.
 *
 *   gateway_path_peers publisher <broker port> <shared file> <registers> <period ms> <how>
 *     Stands in for the gateway to measure the broker alone: one libmosquitto
 *     client that every period publishes each register's next value at QoS 0
 *     on bench/r/<i> from the main thread while the library's loop thread
 *     does the network work. The publish time stands in for the device's
 *     answer time. <how> is a comma-separated list: "echo" subscribes to each
 *     topic as the gateway's MQTT tags do, so the broker sends every publish
 *     back; "nolocal" speaks MQTT 5 and subscribes to each topic with No
 *     Local, as the gateway's MQTT tags do, so the broker matches every
 *     publish against those subscriptions too but sends nothing back;
 *     "cork" holds the socket's segments while a period's publishes are
 *     queued, so they leave in full segments.
 *
 *   gateway_path_peers sink <port> <shared file>
 *     A broker that has room, in place of mosquitto and the subscriber: it
 *     speaks just enough MQTT 3.1.1 and 5 to its clients (CONNACK, SUBACK,
 *     UNSUBACK, PUBACK, PUBREC, PUBCOMP, PINGRESP) and takes each PUBLISH at
 *     once, counting it as the subscriber counts what it receives, so what it
 *     counts is what the publisher can hand over at full speed. It routes
 *     nothing and keeps no session.
 *
 * All run until killed and report through the mapped shared file. */
#define _GNU_SOURCE
#include "gateway_path_shared.h"
#include "gateway_path_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static struct GatewayPathShared* shared;

static int64_t NowNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static int MapShared(const char* path)
{
    const int fd = open(path, O_RDWR);
    if (fd < 0) {
        perror("open shared file");
        return -1;
    }
    shared = mmap(NULL, sizeof *shared, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (shared == MAP_FAILED) {
        perror("mmap shared file");
        return -1;
    }
    return 0;
}

/* Bumps the registers a read covers and notes their answer time. */
static void AnswerRead(modbus_mapping_t* map, int address, int count)
{
    const int64_t now = NowNs();
    if (address == 0)
        __atomic_add_fetch(&shared->firstRegisterReads, 1, __ATOMIC_RELAXED);
    int i = address;
    for (; i < address + count && i < map->nb_registers; ++i) {
        const uint16_t value = ++map->tab_registers[i];
        if (i < GATEWAY_PATH_MAX_REGISTERS)
            GatewayPathNoteAnswer(shared, i, value, now);
    }
    __atomic_add_fetch(&shared->deviceReads, 1, __ATOMIC_RELAXED);
    __atomic_add_fetch(&shared->deviceRegisters, i > address ? i - address : 0, __ATOMIC_RELAXED);
}

static int RunDevice(int port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, GATEWAY_PATH_MAX_REGISTERS, 0);
    if (!ctx || !map) {
        fprintf(stderr, "device: %s\n", modbus_strerror(errno));
        return 1;
    }
    const int server = modbus_tcp_listen(ctx, 1);
    if (server < 0) {
        fprintf(stderr, "device listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    const int header = modbus_get_header_length(ctx);
    for (;;) {
        int client = modbus_tcp_accept(ctx, (int*)&server);
        if (client < 0)
            continue;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (;;) {
            const int length = modbus_receive(ctx, query);
            if (length == 0)
                continue;
            if (length < 0)
                break;
            if (query[header] == MODBUS_FC_READ_HOLDING_REGISTERS)
                AnswerRead(map, (query[header + 1] << 8) | query[header + 2],
                           (query[header + 3] << 8) | query[header + 4]);
            if (modbus_reply(ctx, query, length, map) < 0)
                break;
        }
        close(client);
    }
}

static void OnSubscribe(struct mosquitto* mosq, void* obj, int mid, int count, const int* granted)
{
    (void)mosq;
    (void)obj;
    (void)mid;
    (void)count;
    (void)granted;
    __atomic_store_n(&shared->subscribed, 1, __ATOMIC_RELEASE);
}

/* Counts a value received on bench/r/<i> and notes its age. */
static void NoteReceived(const char* topic, size_t topicLength, const char* payload, size_t payloadLength)
{
    const int64_t now = NowNs();
    const char* index = memrchr(topic, '/', topicLength);
    if (!index || payloadLength == 0 || payloadLength > 15 || topic + topicLength - index > 15)
        return;
    char text[16];
    memcpy(text, payload, payloadLength);
    text[payloadLength] = '\0';
    char number[16];
    memcpy(number, index + 1, (size_t)(topic + topicLength - index - 1));
    number[topic + topicLength - index - 1] = '\0';
    const long reg = strtol(number, NULL, 10);
    const long value = strtol(text, NULL, 10);
    __atomic_add_fetch(&shared->received, 1, __ATOMIC_RELAXED);
    if (reg < 0 || reg >= GATEWAY_PATH_MAX_REGISTERS || value < 0) {
        __atomic_add_fetch(&shared->unmatched, 1, __ATOMIC_RELAXED);
        return;
    }
    const int64_t answered = GatewayPathAnswerTime(shared, (int)reg, value);
    if (answered == 0 || answered > now) {
        __atomic_add_fetch(&shared->unmatched, 1, __ATOMIC_RELAXED);
        return;
    }
    int64_t bucket = (now - answered) / 1000 / GATEWAY_PATH_BUCKET_US;
    if (bucket >= GATEWAY_PATH_BUCKETS)
        bucket = GATEWAY_PATH_BUCKETS - 1;
    __atomic_add_fetch(&shared->latencyBuckets[bucket], 1, __ATOMIC_RELAXED);
}

static void OnMessage(struct mosquitto* mosq, void* obj, const struct mosquitto_message* message)
{
    (void)mosq;
    (void)obj;
    if (message->payloadlen > 0)
        NoteReceived(message->topic, strlen(message->topic), message->payload, (size_t)message->payloadlen);
}

static int RunSubscriber(int port)
{
    mosquitto_lib_init();
    struct mosquitto* mosq = mosquitto_new(NULL, true, NULL);
    if (!mosq)
        return 1;
    mosquitto_subscribe_callback_set(mosq, OnSubscribe);
    mosquitto_message_callback_set(mosq, OnMessage);
    if (mosquitto_connect(mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
        fprintf(stderr, "subscriber: cannot connect\n");
        return 1;
    }
    mosquitto_subscribe(mosq, NULL, "bench/r/#", 0);
    return mosquitto_loop_forever(mosq, -1, 1) == MOSQ_ERR_SUCCESS ? 0 : 1;
}

static void SleepUntilNs(int64_t deadline)
{
    struct timespec at = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
    }
}

static void SetCork(struct mosquitto* mosq, int on)
{
    setsockopt(mosquitto_socket(mosq), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

static int RunPublisher(int port, int registers, int periodMs, const char* how)
{
    const int echo = strstr(how, "echo") != NULL;
    const int cork = strstr(how, "cork") != NULL;
    const int noLocal = strstr(how, "nolocal") != NULL;
    mosquitto_lib_init();
    struct mosquitto* mosq = mosquitto_new(NULL, true, NULL);
    if (!mosq || registers < 1 || registers > GATEWAY_PATH_MAX_REGISTERS || periodMs < 1)
        return 1;
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (noLocal)
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (mosquitto_connect(mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(mosq)) {
        fprintf(stderr, "publisher: cannot connect\n");
        return 1;
    }
    char topic[32];
    for (int i = 0; (echo || noLocal) && i < registers; ++i) {
        snprintf(topic, sizeof topic, "bench/r/%d", i);
        mosquitto_subscribe_v5(mosq, NULL, topic, 0, noLocal ? MQTT_SUB_OPT_NO_LOCAL : 0, NULL);
    }
    uint16_t* values = calloc((size_t)registers, sizeof *values);
    if (!values)
        return 1;
    const int64_t period = (int64_t)periodMs * 1000000;
    int64_t next = NowNs();
    for (;;) {
        SleepUntilNs(next);
        __atomic_add_fetch(&shared->firstRegisterReads, 1, __ATOMIC_RELAXED);
        if (cork)
            SetCork(mosq, 1);
        for (int i = 0; i < registers; ++i) {
            const uint16_t value = ++values[i];
            char payload[8];
            const int length = snprintf(payload, sizeof payload, "%u", value);
            snprintf(topic, sizeof topic, "bench/r/%d", i);
            GatewayPathNoteAnswer(shared, i, value, NowNs());
            mosquitto_publish(mosq, NULL, topic, length, payload, 0, false);
        }
        if (cork)
            SetCork(mosq, 0);
        /* A cycle that overran its period is skipped, as the gateway's poll would. */
        const int64_t done = NowNs();
        next += period;
        while (next < done)
            next += period;
    }
}

int main(int argc, char** argv)
{
    if (argc < 4 || MapShared(argv[3]) != 0) {
        fprintf(stderr, "usage: %s device|subscriber|sink|publisher <port> <shared file> [registers period_ms how]\n",
                argv[0]);
        return 2;
    }
    const int port = atoi(argv[2]);
    if (strcmp(argv[1], "device") == 0)
        return RunDevice(port);
    if (strcmp(argv[1], "subscriber") == 0)
        return RunSubscriber(port);
    if (strcmp(argv[1], "sink") == 0) {
        /* Nothing to subscribe: what it takes is what it counts. */
        __atomic_store_n(&shared->subscribed, 1, __ATOMIC_RELEASE);
        return GatewayPathRunSink(port, NoteReceived);
    }
    if (strcmp(argv[1], "publisher") == 0 && argc == 7)
        return RunPublisher(port, atoi(argv[4]), atoi(argv[5]), argv[6]);
    return 2;
}
