/* Symbolic tag path: ANSI extended symbolic segments with element segments for "[n]" indexes. */
#include <string.h>

#include "vorn/cip.h"
#include "vorn_scanner_internal.h"

#define TAG_MEMBER_MAX 79u

typedef struct path_writer {
    uint8_t *path;
    size_t length;
} path_writer;

static bool put(path_writer *writer, const uint8_t *bytes, size_t count)
{
    if (count > TAG_PATH_MAX - writer->length)
        return false;
    memcpy(writer->path + writer->length, bytes, count);
    writer->length += count;
    return true;
}

static bool put_symbol(path_writer *writer, const char *name, size_t length)
{
    const uint8_t head[2] = {VORN_CIP_SEGMENT_SYMBOLIC, (uint8_t)length};
    static const uint8_t pad = 0;
    return put(writer, head, 2) && put(writer, (const uint8_t *)name, length) &&
           ((length % 2) == 0 || put(writer, &pad, 1));
}

static bool put_element(path_writer *writer, unsigned long value)
{
    if (value < 256) {
        const uint8_t segment[2] = {VORN_CIP_SEGMENT_ELEMENT, (uint8_t)value};
        return put(writer, segment, 2);
    }
    const uint8_t segment[4] = {VORN_CIP_SEGMENT_ELEMENT16, 0, (uint8_t)value, (uint8_t)(value >> 8)};
    return put(writer, segment, 4);
}

/* "[n]" groups after the member's name, up to end. */
static bool put_indexes(path_writer *writer, const char *at, const char *end)
{
    while (at < end) {
        if (*at != '[')
            return false;
        ++at;
        unsigned long value = 0;
        const char *digits = at;
        while (at < end && *at >= '0' && *at <= '9') {
            value = value * 10u + (unsigned long)(*at - '0');
            if (value >= 65536u)
                return false;
            ++at;
        }
        if (at == digits || at >= end || *at != ']')
            return false;
        ++at;
        if (!put_element(writer, value))
            return false;
    }
    return true;
}

static bool put_member(path_writer *writer, const char *member, size_t length)
{
    if (length < 1 || length > TAG_MEMBER_MAX)
        return false;
    const char *bracket = memchr(member, '[', length);
    if (bracket == NULL)
        return put_symbol(writer, member, length);
    if (bracket == member)
        return false;
    return put_symbol(writer, member, (size_t)(bracket - member)) && put_indexes(writer, bracket, member + length);
}

bool vorn_tag_path_encode(const char *name, uint8_t *path, size_t *length)
{
    if (name == NULL || path == NULL || length == NULL)
        return false;
    path_writer writer = {path, 0};
    const char *member = name;
    for (;;) {
        const char *dot = strchr(member, '.');
        const size_t member_length = dot != NULL ? (size_t)(dot - member) : strlen(member);
        /* A single trailing dot ends the name. */
        if (dot == NULL && member_length == 0 && member != name)
            break;
        if (!put_member(&writer, member, member_length))
            return false;
        if (dot == NULL)
            break;
        member = dot + 1;
    }
    *length = writer.length;
    return writer.length != 0 && writer.length % 2 == 0;
}
