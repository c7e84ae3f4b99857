/* The ior_* layer: one energy library per process, loaded by path. See ioreport.h. */
#include "CIOReport/ioreport.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

/* Holds two owned references that ior_create makes together and ior_destroy releases together; a
   handle returned by ior_create never holds NULL in either field. */
struct ior_handle {
    ior_object *subscription;
    ior_object *subscribed;
};

/* Process-wide load state, zero-initialized. attempted turns 1 on the first load and never back,
   which is what makes ior_set_library_path refuse afterwards; usable is 1 only when the open and
   all fourteen look-ups succeeded, and every call into the library checks it first, so the
   function slots are only read once all of them are filled. */
static struct {
    int attempted;
    int usable;
    char path[4096];
    IOReportCopyChannelsInGroup_t *copy_channels_in_group;
    IOReportMergeChannels_t *merge_channels;
    IOReportCreateSubscription_t *create_subscription;
    IOReportCreateSamples_t *create_samples;
    IOReportCreateSamplesDelta_t *create_samples_delta;
    IOReportChannelGetGroup_t *channel_get_group;
    IOReportChannelGetSubGroup_t *channel_get_subgroup;
    IOReportChannelGetChannelName_t *channel_get_name;
    IOReportChannelGetUnitLabel_t *channel_get_unit;
    IOReportChannelGetFormat_t *channel_get_format;
    IOReportSimpleGetIntegerValue_t *simple_get_integer_value;
    IOReportStateGetCount_t *state_get_count;
    IOReportStateGetNameForIndex_t *state_get_name;
    IOReportStateGetResidency_t *state_get_residency;
} g;

/* Copies the path with its NUL; n must be below the 4096-byte buffer, so 4095 characters is the
   longest accepted. While g.path stays empty, load opens IOR_DEFAULT_LIBRARY_PATH. */
int ior_set_library_path(const char *path)
{
    if (g.attempted || !path || !*path) return -1;
    const size_t n = strlen(path);
    if (n >= sizeof g.path) return -1;
    memcpy(g.path, path, n + 1);
    return 0;
}

/* Looks one function up into its slot; false when the library lacks it. */
#define LOOK_UP(library, slot, name) (((slot) = (__typeof__(slot))dlsym((library), (name))) != NULL)

/* Runs at most once: attempted is set before dlopen, so a failed open or an incomplete library is
   never retried. RTLD_LOCAL keeps the library's symbols out of the global namespace. */
static void load(void)
{
    if (g.attempted) return;
    g.attempted = 1;
    void *library = dlopen(g.path[0] ? g.path : IOR_DEFAULT_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
    if (!library) return;
    /* The platform's order; the first missing function ends the attempt. */
    const int complete = LOOK_UP(library, g.copy_channels_in_group, "IOReportCopyChannelsInGroup") &&
                         LOOK_UP(library, g.merge_channels, "IOReportMergeChannels") &&
                         LOOK_UP(library, g.create_subscription, "IOReportCreateSubscription") &&
                         LOOK_UP(library, g.create_samples, "IOReportCreateSamples") &&
                         LOOK_UP(library, g.create_samples_delta, "IOReportCreateSamplesDelta") &&
                         LOOK_UP(library, g.channel_get_group, "IOReportChannelGetGroup") &&
                         LOOK_UP(library, g.channel_get_subgroup, "IOReportChannelGetSubGroup") &&
                         LOOK_UP(library, g.channel_get_name, "IOReportChannelGetChannelName") &&
                         LOOK_UP(library, g.channel_get_unit, "IOReportChannelGetUnitLabel") &&
                         LOOK_UP(library, g.channel_get_format, "IOReportChannelGetFormat") &&
                         LOOK_UP(library, g.simple_get_integer_value, "IOReportSimpleGetIntegerValue") &&
                         LOOK_UP(library, g.state_get_count, "IOReportStateGetCount") &&
                         LOOK_UP(library, g.state_get_name, "IOReportStateGetNameForIndex") &&
                         LOOK_UP(library, g.state_get_residency, "IOReportStateGetResidency");
    /* Slots filled before the missing function still hold pointers into the closed library, but
       usable stays 0, so no accessor reaches them. */
    if (!complete) {
        /* Nothing of an incomplete library is ever called; give it back. */
        dlclose(library);
        return;
    }
    g.usable = 1; /* kept open for the life of the process */
}

int ior_available(void)
{
    load();
    return g.usable;
}

/* The type must match exactly, and ops must be non-NULL before callers test any of its entries. */
static int is_object(const ior_object *o, uint32_t type)
{
    return o && o->magic == IOR_OBJECT_MAGIC && o->type == type && o->ops;
}

/* Checks the magic and ops but not the type, so an object of any type with a release operation is
   freed; anything failing the check is left untouched. */
void ior_release(ior_object *object)
{
    if (object && object->magic == IOR_OBJECT_MAGIC && object->ops && object->ops->release) object->ops->release(object);
}

ior_handle *ior_create(const char *const *groups, size_t count)
{
    /* Calling ior_available here means ior_create may be the first call and still triggers the
       load. */
    if (!ior_available() || !groups || count == 0) return NULL;

    ior_object *channels = NULL;
    /* The first group that has channels becomes the accumulating set; each later one is merged in
       (the merge copies) and then its own set is released. For groups {"A", NULL, "B"} where A has
       no channels, the result is B's set alone. */
    for (size_t i = 0; i < count; ++i) {
        if (!groups[i]) continue;
        ior_object *more = g.copy_channels_in_group(groups[i], NULL, 0, 0, 0);
        if (!more) continue;
        if (!channels) {
            channels = more;
        } else {
            g.merge_channels(channels, more, NULL);
            ior_release(more);
        }
    }
    if (!channels) return NULL;

    /* The subscription is built from a deep copy, and the merged set is released whether or not
       copying worked; a set whose ops lack mutable_copy ends here with NULL. */
    ior_object *desired = channels->ops && channels->ops->mutable_copy ? channels->ops->mutable_copy(channels) : NULL;
    ior_release(channels);
    if (!desired) return NULL;
    ior_object *subscribed = NULL;
    /* desired is released right after the call, whatever the outcome, so only the returned objects
       outlive it. */
    ior_object *subscription = g.create_subscription(NULL, desired, &subscribed, 0, NULL);
    ior_release(desired);
    /* Both objects are required; when one is missing the other is released, relying on ior_release
       accepting NULL. */
    if (!subscription || !subscribed) {
        ior_release(subscription);
        ior_release(subscribed);
        return NULL;
    }
    ior_handle *handle = malloc(sizeof *handle);
    if (!handle) {
        ior_release(subscription);
        ior_release(subscribed);
        return NULL;
    }
    handle->subscription = subscription;
    handle->subscribed = subscribed;
    return handle;
}

void ior_destroy(ior_handle *handle)
{
    if (!handle) return;
    ior_release(handle->subscription);
    ior_release(handle->subscribed);
    free(handle);
}

ior_object *ior_sample(ior_handle *handle)
{
    /* Reads g.usable without calling load: a handle can only come from ior_create, which has
       already loaded. */
    if (!g.usable || !handle) return NULL;
    return g.create_samples(handle->subscription, handle->subscribed, NULL);
}

ior_object *ior_delta(const ior_object *a, const ior_object *b)
{
    if (!g.usable || !a || !b) return NULL;
    return g.create_samples_delta(a, b, NULL);
}

/* The returned array is borrowed from dict and lives only as long as dict does. */
const ior_object *ior_channels(const ior_object *dict)
{
    if (!is_object(dict, IOR_TYPE_DICTIONARY) || !dict->ops->value_for_key) return NULL;
    const ior_object *value = dict->ops->value_for_key(dict, IOR_CHANNELS_KEY);
    return is_object(value, IOR_TYPE_ARRAY) ? value : NULL;
}

size_t ior_array_count(const ior_object *array)
{
    if (!is_object(array, IOR_TYPE_ARRAY) || !array->ops->count) return 0;
    return array->ops->count(array);
}

const ior_object *ior_array_at(const ior_object *array, size_t index)
{
    if (!is_object(array, IOR_TYPE_ARRAY) || !array->ops->at) return NULL;
    return array->ops->at(array, index);
}

/* These accessors check only that the library is usable and the channel non-NULL; the channel's
   header is not checked before it goes to the library. */
const char *ior_group(const ior_object *channel) { return g.usable && channel ? g.channel_get_group(channel) : NULL; }
const char *ior_subgroup(const ior_object *channel) { return g.usable && channel ? g.channel_get_subgroup(channel) : NULL; }
const char *ior_name(const ior_object *channel) { return g.usable && channel ? g.channel_get_name(channel) : NULL; }
const char *ior_unit(const ior_object *channel) { return g.usable && channel ? g.channel_get_unit(channel) : NULL; }
int32_t ior_format(const ior_object *channel) { return g.usable && channel ? g.channel_get_format(channel) : 0; }

/* The error out-parameter is passed as NULL, so a non-simple channel's 0 cannot be told from a
   real value of 0. */
int64_t ior_int_value(const ior_object *channel)
{
    return g.usable && channel ? g.simple_get_integer_value(channel, NULL) : 0;
}

int32_t ior_state_count(const ior_object *channel) { return g.usable && channel ? g.state_get_count(channel) : 0; }

const char *ior_state_name(const ior_object *channel, int32_t index)
{
    return g.usable && channel ? g.state_get_name(channel, index) : NULL;
}

int64_t ior_state_residency(const ior_object *channel, int32_t index)
{
    return g.usable && channel ? g.state_get_residency(channel, index) : 0;
}
