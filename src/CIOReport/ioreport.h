/* ior: the C-level layer over an IOReport energy library loaded at run time.
 *
 * On the first call that needs it (ior_available, ior_create) the layer opens the library by
 * path with lazy binding and looks up the fourteen functions of ioreport_abi.h, in order. The
 * library is usable only if the open and every look-up succeed. The attempt is made once per
 * process: later calls return the first result without trying again, also after a failure. The
 * library stays loaded until the process ends.
 *
 * Which library: the platform's path, "/usr/lib/libIOReport.dylib" (a virtual Mac installs its
 * energy library there inside its root), unless main() chose another with
 * ior_set_library_path before the first use.
 *
 * Failures: every function returns NULL / 0 when the library is unusable or an argument is
 * NULL; nothing here aborts.
 *
 * Threads: the load state is process-wide and written by the first call, which must not race
 * with another (construct samplers on one thread). A handle and the objects it yields are used
 * by one thread at a time.
 */
#ifndef TARVONA_CIOREPORT_IOREPORT_H
#define TARVONA_CIOREPORT_IOREPORT_H

#include <stddef.h>
#include <stdint.h>

#include "CIOReport/ioreport_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IOR_DEFAULT_LIBRARY_PATH "/usr/lib/libIOReport.dylib"

/* A subscription and the subscribed-channel set it was created with, both owned. */
typedef struct ior_handle ior_handle;

/* Chooses the library to open. 0 on success; -1 when the load was already attempted (the
 * choice would have no effect), the path is NULL or empty, or it is too long. */
int ior_set_library_path(const char *path);

/* Loads the library (first call only); 1 if it is usable, else 0. */
int ior_available(void);

/* A subscription to the channels of the named groups (groups without channels are skipped);
 * NULL when the library is unusable, there are no groups, none has channels, or the
 * subscription cannot be made. */
ior_handle *ior_create(const char *const *groups, size_t count);
/* Releases both references and frees the handle; NULL is accepted. */
void ior_destroy(ior_handle *handle);

/* A new sample (owned by the caller), or NULL. */
ior_object *ior_sample(ior_handle *handle);
/* The change from sample a to sample b (owned by the caller), or NULL. */
ior_object *ior_delta(const ior_object *a, const ior_object *b);
/* Releases an object the library handed out as owned; NULL is accepted. */
void ior_release(ior_object *object);

/* A dictionary's value for "IOReportChannels" when it is an array (borrowed), else NULL. */
const ior_object *ior_channels(const ior_object *dict);
/* An array's length, and its element at i (borrowed; NULL out of range). */
size_t ior_array_count(const ior_object *array);
const ior_object *ior_array_at(const ior_object *array, size_t index);

/* A channel's texts (borrowed from the channel; NULL when the library gives none). */
const char *ior_group(const ior_object *channel);
const char *ior_subgroup(const ior_object *channel);
const char *ior_name(const ior_object *channel);
const char *ior_unit(const ior_object *channel);
/* IOR_FORMAT_SIMPLE (1), IOR_FORMAT_STATE (2), or another format. */
int32_t ior_format(const ior_object *channel);
int64_t ior_int_value(const ior_object *channel);
int32_t ior_state_count(const ior_object *channel);
const char *ior_state_name(const ior_object *channel, int32_t index);
int64_t ior_state_residency(const ior_object *channel, int32_t index);

#ifdef __cplusplus
}
#endif

#endif
