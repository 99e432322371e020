/* What the gateway path benchmark and its two peer processes share through
 * one mapped file: the device's answer times and the subscriber's counts.
 * Plain C so that both the C peers and the C++ benchmark include it. */
#ifndef GATEWAY_PATH_SHARED_H
#define GATEWAY_PATH_SHARED_H

#include <stdint.h>

/* A register's value counts its reads; the device keeps the answer time of
 * the last GATEWAY_PATH_ANSWER_SLOTS values of every register with the value
 * itself, so a value that arrives at the subscriber less than that many reads
 * later finds its answer time, and one that arrives later is counted as
 * unmatched instead of being taken for a newer value's (that would hide the
 * latency of a backlog). The file is sparse: only the slots used take room. */
#define GATEWAY_PATH_ANSWER_SLOTS 4096
#define GATEWAY_PATH_MAX_REGISTERS 20000
/* Latency histogram: 20 us buckets up to 4 s; later values land in the last. */
#define GATEWAY_PATH_BUCKET_US 20
#define GATEWAY_PATH_BUCKETS 200000

struct GatewayPathShared {
    int64_t deviceReads;      /* read requests the device answered */
    int64_t deviceRegisters;  /* registers those requests covered */
    int64_t firstRegisterReads; /* reads that covered register 0: one per poll cycle */
    int64_t received;         /* values the subscriber counted */
    int64_t unmatched;        /* values whose answer time was no longer kept */
    int64_t subscribed;       /* 1 once the subscriber's subscription is granted */
    int64_t latencyBuckets[GATEWAY_PATH_BUCKETS];
    struct {
        int64_t timeNs;
        int64_t value;
    } answers[GATEWAY_PATH_MAX_REGISTERS][GATEWAY_PATH_ANSWER_SLOTS];
};

static inline void GatewayPathNoteAnswer(struct GatewayPathShared* shared, int reg, uint16_t value, int64_t timeNs)
{
    __atomic_store_n(&shared->answers[reg][value % GATEWAY_PATH_ANSWER_SLOTS].timeNs, timeNs, __ATOMIC_RELAXED);
    __atomic_store_n(&shared->answers[reg][value % GATEWAY_PATH_ANSWER_SLOTS].value, value, __ATOMIC_RELEASE);
}

/* The answer time of a register's value, or 0 once its slot holds a newer value. */
static inline int64_t GatewayPathAnswerTime(struct GatewayPathShared* shared, int reg, long value)
{
    if (__atomic_load_n(&shared->answers[reg][value % GATEWAY_PATH_ANSWER_SLOTS].value, __ATOMIC_ACQUIRE) != value)
        return 0;
    return __atomic_load_n(&shared->answers[reg][value % GATEWAY_PATH_ANSWER_SLOTS].timeNs, __ATOMIC_RELAXED);
}

#endif
