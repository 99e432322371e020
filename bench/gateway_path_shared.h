/* What the gateway path benchmark and its two peer processes share through
 * one mapped file: the device's answer times and the subscriber's counts.
 * Plain C so that both the C peers and the C++ benchmark include it. */
#ifndef GATEWAY_PATH_SHARED_H
#define GATEWAY_PATH_SHARED_H

#include <stdint.h>

/* A register's value counts its reads; the device keeps the answer time of
 * the last kAnswerSlots values of every register, so a value that arrives at
 * the subscriber less than that many reads later finds its answer time. */
#define GATEWAY_PATH_ANSWER_SLOTS 64
#define GATEWAY_PATH_MAX_REGISTERS 10000
/* Latency histogram: 20 us buckets up to 4 s; later values land in the last. */
#define GATEWAY_PATH_BUCKET_US 20
#define GATEWAY_PATH_BUCKETS 200000

struct GatewayPathShared {
    int64_t deviceReads;      /* read requests the device answered */
    int64_t firstRegisterReads; /* reads that covered register 0: one per poll cycle */
    int64_t received;         /* values the subscriber counted */
    int64_t unmatched;        /* values whose answer time was no longer kept */
    int64_t subscribed;       /* 1 once the subscriber's subscription is granted */
    int64_t latencyBuckets[GATEWAY_PATH_BUCKETS];
    int64_t answerTimeNs[GATEWAY_PATH_MAX_REGISTERS][GATEWAY_PATH_ANSWER_SLOTS];
};

#endif
