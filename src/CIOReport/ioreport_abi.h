/* ioreport_abi: the binary interface between the ior_* layer and an energy library.
 *
 * An energy library is a shared object that exports the fourteen IOReport functions below with
 * these names and contracts; the ior_* layer opens it by path and looks them up by name. The
 * platform's own library hands out CoreFoundation dictionaries; ours hand out the small object
 * model defined here instead, so the layer never needs CoreFoundation.
 *
 * Objects. Every object begins with `ior_object`: a magic number, a type and a table of
 * operations supplied by the library that made it (like an isa pointer). The layer uses nothing
 * but the header and the table:
 *   - release(self): frees the object and everything it holds. Objects have exactly one owner
 *     and there is no retain: whatever a function returns as "owned" is released by the caller
 *     once; objects reached through value_for_key/at are borrowed and live as long as their
 *     parent.
 *   - mutable_copy(self): a deep copy owned by the caller (dictionaries; NULL otherwise).
 *   - value_for_key(self, key): a dictionary's value for a key, borrowed, or NULL.
 *   - count(self), at(self, i): an array's length and its i-th element (borrowed; NULL out of
 *     range). Non-arrays count 0.
 * Types: IOR_TYPE_DICTIONARY (channel sets, samples, deltas and single channels),
 * IOR_TYPE_ARRAY (the channel list under "IOReportChannels"), IOR_TYPE_OPAQUE (subscriptions).
 * A channel set, sample or delta is a dictionary whose "IOReportChannels" value is an array of
 * channel dictionaries.
 *
 * Strings are NUL-terminated UTF-8. Strings passed in are only read during the call; strings
 * returned are borrowed from the object they were read from (NULL when there is none).
 *
 * Threads: a library's functions may be called from any thread, one call per object at a time.
 */
#ifndef TARVONA_CIOREPORT_IOREPORT_ABI_H
#define TARVONA_CIOREPORT_IOREPORT_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IOR_OBJECT_MAGIC 0x494F5231u /* "IOR1" */

#define IOR_TYPE_DICTIONARY 1u
#define IOR_TYPE_ARRAY 2u
#define IOR_TYPE_OPAQUE 3u

/* Channel formats (IOReportChannelGetFormat). */
#define IOR_FORMAT_SIMPLE 1
#define IOR_FORMAT_STATE 2
#define IOR_FORMAT_HISTOGRAM 3

/* The key of a channel set's channel array. */
#define IOR_CHANNELS_KEY "IOReportChannels"

typedef struct ior_object ior_object;

typedef struct ior_object_ops {
    void (*release)(ior_object *self);
    ior_object *(*mutable_copy)(const ior_object *self);
    const ior_object *(*value_for_key)(const ior_object *self, const char *key);
    size_t (*count)(const ior_object *self);
    const ior_object *(*at)(const ior_object *self, size_t index);
} ior_object_ops;

struct ior_object {
    uint32_t magic; /* IOR_OBJECT_MAGIC */
    uint32_t type;  /* IOR_TYPE_* */
    const ior_object_ops *ops;
};

/* The fourteen functions an energy library exports, as function types: a library declares its
 * definitions with them, the layer holds pointers to them. Unused arguments exist because the
 * platform's functions have them; pass 0 / NULL. */

/* The channels of a group (subgroup NULL: all of them), owned; NULL when the group has none. */
typedef ior_object *IOReportCopyChannelsInGroup_t(const char *group, const char *subgroup, uint64_t unused_a,
                                                  uint64_t unused_b, uint64_t unused_c);
/* Adds the channels of `from` that `into` does not have yet (copies; `from` stays the caller's). */
typedef void IOReportMergeChannels_t(ior_object *into, const ior_object *from, const void *unused);
/* A subscription to the desired channels (owned), and through `subscribed` the channel set it
 * samples (owned); NULL and *subscribed NULL on failure. */
typedef ior_object *IOReportCreateSubscription_t(const void *unused_a, ior_object *desired, ior_object **subscribed,
                                                 uint64_t channel_id, const void *unused_b);
/* One sample of the subscribed channels, owned; NULL when nothing can be read. */
typedef ior_object *IOReportCreateSamples_t(const ior_object *subscription, const ior_object *subscribed,
                                            const void *unused);
/* The change from sample `a` to sample `b`, owned; NULL for objects that are not samples. */
typedef ior_object *IOReportCreateSamplesDelta_t(const ior_object *a, const ior_object *b, const void *unused);
typedef const char *IOReportChannelGetGroup_t(const ior_object *channel);
typedef const char *IOReportChannelGetSubGroup_t(const ior_object *channel);
typedef const char *IOReportChannelGetChannelName_t(const ior_object *channel);
typedef const char *IOReportChannelGetUnitLabel_t(const ior_object *channel);
typedef int32_t IOReportChannelGetFormat_t(const ior_object *channel);
/* A simple channel's value; 0 and *error nonzero (when error is not NULL) for other channels. */
typedef int64_t IOReportSimpleGetIntegerValue_t(const ior_object *channel, int32_t *error);
typedef int32_t IOReportStateGetCount_t(const ior_object *channel);
typedef const char *IOReportStateGetNameForIndex_t(const ior_object *channel, int32_t index);
typedef int64_t IOReportStateGetResidency_t(const ior_object *channel, int32_t index);

#ifdef __cplusplus
}
#endif

#endif
