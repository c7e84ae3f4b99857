/* The C-level SMC layer over the process's transport. See smc.h. */
#include "CSMC/smc.h"

#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The block's size and offsets are fixed here. A field edit in smc.h that moves one of them fails
   the build instead of sending misplaced bytes. */
_Static_assert(sizeof(csmc_param_block) == 80, "the controller's parameter block is 80 bytes");
_Static_assert(offsetof(csmc_param_block, data_size) == 28, "data size at 28");
_Static_assert(offsetof(csmc_param_block, attributes) == 36, "attributes at 36");
_Static_assert(offsetof(csmc_param_block, result) == 40, "result at 40");
_Static_assert(offsetof(csmc_param_block, command) == 42, "command at 42");
_Static_assert(offsetof(csmc_param_block, index) == 44, "index at 44");
_Static_assert(offsetof(csmc_param_block, bytes) == 48, "bytes at 48");

/* Volatile, so each read, including one from restore_and_exit in a signal handler, loads the
   pointer from memory rather than a cached copy. It is set and read without locking. */
static const csmc_transport *volatile g_transport = NULL;

void csmc_set_transport(const csmc_transport *transport) { g_transport = transport; }
const csmc_transport *csmc_get_transport(void) { return g_transport; }

/* Every exchange goes through here. `out` is zeroed first, so when there is no transport or the
   call fails, the caller sees result byte 0 and zero data. A missing table or call function
   reports CSMC_NOT_FOUND, the same as having no controller. */
static csmc_return_t call(const csmc_transport *t, uint32_t conn, const csmc_param_block *in, csmc_param_block *out)
{
    memset(out, 0, sizeof *out);
    if (!t || !t->call) return CSMC_NOT_FOUND;
    return t->call(t->context, conn, in, out);
}

csmc_return_t csmc_open_on(const csmc_transport *t, uint32_t *conn)
{
    /* `conn` is cleared before any check, so a failed open never leaves a stale handle; a null
       `conn` itself counts as no controller. */
    if (conn) *conn = 0;
    if (!t || !t->open || !conn) return CSMC_NOT_FOUND;
    return t->open(t->context, conn);
}

csmc_return_t csmc_close_on(const csmc_transport *t, uint32_t conn)
{
    /* Connection 0 is never a real handle, so closing it does nothing. Closing cannot fail and
       always reports success. */
    if (conn != 0 && t && t->close) t->close(t->context, conn);
    return CSMC_SUCCESS;
}

/* Uses command 9 to get the key's size, type and attributes. The result byte is copied out even
   when the call fails (it is then 0 from the zeroed block); `info` is filled only on success. */
csmc_return_t csmc_key_info_on(const csmc_transport *t, uint32_t conn, uint32_t key, csmc_key_info_t *info, uint8_t *result)
{
    csmc_param_block in, out;
    memset(&in, 0, sizeof in);
    in.key = key;
    in.command = CSMC_CMD_READ_KEY_INFO;
    const csmc_return_t kr = call(t, conn, &in, &out);
    if (result) *result = out.result;
    if (kr == CSMC_SUCCESS && info) {
        info->data_size = out.data_size;
        info->data_type = out.data_type;
        info->attributes = out.attributes;
    }
    return kr;
}

csmc_return_t csmc_read_on(const csmc_transport *t, uint32_t conn, uint32_t key, uint8_t bytes[CSMC_MAX_BYTES],
                           uint32_t *length, uint32_t *type, uint8_t *result)
{
    /* Two exchanges follow: key info to learn the value size, then a read that sends that size.
       Clearing the outputs here means every early return leaves length and type at 0. */
    if (length) *length = 0;
    if (type) *type = 0;
    csmc_key_info_t info = {0, 0, 0};
    uint8_t r = 0;
    csmc_return_t kr = csmc_key_info_on(t, conn, key, &info, &r);
    if (result) *result = r;
    /* Stops after the info step both when the call fails and when the controller answers with a
       nonzero result such as 0x84. In that second case the return code is still CSMC_SUCCESS and
       only `*result` tells the caller. */
    if (kr != CSMC_SUCCESS || r != CSMC_RESULT_SUCCESS) return kr;

    csmc_param_block in, out;
    memset(&in, 0, sizeof in);
    in.key = key;
    in.data_size = info.data_size;
    in.command = CSMC_CMD_READ_VALUE;
    kr = call(t, conn, &in, &out);
    if (result) *result = out.result;
    if (kr == CSMC_SUCCESS) {
        /* The copied length is capped at the 32-byte buffer: a key reporting data_size 40 yields
           32 bytes and `*length` 32. */
        const uint32_t n = info.data_size < CSMC_MAX_BYTES ? info.data_size : CSMC_MAX_BYTES;
        if (bytes) memcpy(bytes, out.bytes, n);
        if (length) *length = n;
        if (type) *type = info.data_type;
    }
    return kr;
}

csmc_return_t csmc_write_on(const csmc_transport *t, uint32_t conn, uint32_t key, const uint8_t *bytes, uint32_t length,
                            uint8_t *result)
{
    csmc_key_info_t info = {0, 0, 0};
    uint8_t r = 0;
    csmc_return_t kr = csmc_key_info_on(t, conn, key, &info, &r);
    if (result) *result = r;
    if (kr != CSMC_SUCCESS || r != CSMC_RESULT_SUCCESS) return kr;
    /* Rejects a value whose length differs from the key's size, exceeds 32, or has no bytes.
       Writing 2 bytes to a 4-byte key returns CSMC_BAD_ARGUMENT without a second exchange, and
       `*result` keeps the info step's 0. */
    if (length > CSMC_MAX_BYTES || length != info.data_size || (length > 0 && !bytes)) return CSMC_BAD_ARGUMENT;

    csmc_param_block in, out;
    memset(&in, 0, sizeof in);
    in.key = key;
    in.data_size = length;
    in.command = CSMC_CMD_WRITE_VALUE;
    /* The rest of in.bytes stays zero from the memset, so a short value goes out zero-padded. */
    if (length > 0) memcpy(in.bytes, bytes, length);
    kr = call(t, conn, &in, &out);
    if (result) *result = out.result;
    return kr;
}

csmc_return_t csmc_key_count_on(const csmc_transport *t, uint32_t conn, uint32_t *count)
{
    if (count) *count = 0;
    uint8_t bytes[CSMC_MAX_BYTES];
    uint32_t length = 0, type = 0;
    uint8_t r = 0;
    /* The count key is the four characters '#', 'K', 'E', 'Y' packed big-endian, read like any
       other value. */
    const uint32_t key = ((uint32_t)'#' << 24) | ((uint32_t)'K' << 16) | ((uint32_t)'E' << 8) | (uint32_t)'Y';
    const csmc_return_t kr = csmc_read_on(t, conn, key, bytes, &length, &type, &r);
    if (kr != CSMC_SUCCESS) return kr;
    /* A read that succeeds but carries a nonzero result byte or fewer than 4 bytes cannot form a
       count, so it becomes CSMC_ERROR. */
    if (r != CSMC_RESULT_SUCCESS || length < 4) return CSMC_ERROR;
    /* The first four bytes are big-endian: 00 00 04 D2 gives 1234. */
    if (count)
        *count = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | (uint32_t)bytes[3];
    return CSMC_SUCCESS;
}

/* A single exchange with command 8. `*result` is set either way, while `*key` is written only when
   the call succeeds. */
csmc_return_t csmc_key_at_index_on(const csmc_transport *t, uint32_t conn, uint32_t index, uint32_t *key, uint8_t *result)
{
    csmc_param_block in, out;
    memset(&in, 0, sizeof in);
    in.index = index;
    in.command = CSMC_CMD_KEY_AT_INDEX;
    const csmc_return_t kr = call(t, conn, &in, &out);
    if (result) *result = out.result;
    if (kr == CSMC_SUCCESS && key) *key = out.key;
    return kr;
}

/* Each plain form reads g_transport at call time, so a new transport takes effect from the next
   call on. */
csmc_return_t csmc_open(uint32_t *conn) { return csmc_open_on(g_transport, conn); }
csmc_return_t csmc_close(uint32_t conn) { return csmc_close_on(g_transport, conn); }
csmc_return_t csmc_key_info(uint32_t conn, uint32_t key, csmc_key_info_t *info, uint8_t *result)
{
    return csmc_key_info_on(g_transport, conn, key, info, result);
}
csmc_return_t csmc_read(uint32_t conn, uint32_t key, uint8_t bytes[CSMC_MAX_BYTES], uint32_t *length, uint32_t *type,
                        uint8_t *result)
{
    return csmc_read_on(g_transport, conn, key, bytes, length, type, result);
}
csmc_return_t csmc_write(uint32_t conn, uint32_t key, const uint8_t *bytes, uint32_t length, uint8_t *result)
{
    return csmc_write_on(g_transport, conn, key, bytes, length, result);
}
csmc_return_t csmc_key_count(uint32_t conn, uint32_t *count) { return csmc_key_count_on(g_transport, conn, count); }
csmc_return_t csmc_key_at_index(uint32_t conn, uint32_t index, uint32_t *key, uint8_t *result)
{
    return csmc_key_at_index_on(g_transport, conn, index, key, result);
}

/* The restore slot: plain globals, written when armed and read from the signal handler.
 * Over the process's transport; nothing in this product arms it. */
static volatile sig_atomic_t g_armed = 0;
/* These fields are used by csmc_restore_now only while g_armed is set. */
static uint32_t g_restore_conn = 0;
static uint32_t g_restore_key = 0;
static uint8_t g_restore_bytes[CSMC_MAX_BYTES];
static uint32_t g_restore_length = 0;

int csmc_arm_restore(uint32_t conn, uint32_t key, const uint8_t *bytes, uint32_t length)
{
    g_armed = 0; /* a handler running meanwhile sees either the old slot or none */
    g_restore_conn = conn;
    g_restore_key = key;
    /* Arming 40 bytes keeps the first 32. The restore write then succeeds only for a key whose
       size is 32, because csmc_write_on demands an exact match. */
    g_restore_length = length < CSMC_MAX_BYTES ? length : CSMC_MAX_BYTES;
    /* Clearing first leaves no bytes from an earlier arming beyond the new length. */
    memset(g_restore_bytes, 0, sizeof g_restore_bytes);
    if (bytes && g_restore_length > 0) memcpy(g_restore_bytes, bytes, g_restore_length);
    g_armed = 1;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = restore_and_exit;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    const int signals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    int rc = 0;
    /* All four signals get the same handler, and rc ends as the result for SIGQUIT. */
    for (int i = 0; i < 4; ++i) rc = sigaction(signals[i], &sa, NULL);
    return rc;
}

int32_t csmc_restore_now(void)
{
    if (!g_armed) return 0;
    g_armed = 0; /* at most once, even if a second signal arrives during the write */
    uint8_t result = 0;
    const csmc_return_t kr = csmc_write(g_restore_conn, g_restore_key, g_restore_bytes, g_restore_length, &result);
    /* A nonzero controller result takes precedence. When the exchange itself fails or the
       arguments are refused, the result stays 0 and the return code is reported instead. */
    if (result != CSMC_RESULT_SUCCESS) return result;
    return kr; /* a failed call is not a restore */
}

/* Writes the message and exits through raw syscalls, so stdio and atexit handlers are not
   involved. The message length drops the terminating NUL. exit_group ends every thread with status
   128 plus the signal number, for example 143 for SIGTERM (15). */
void restore_and_exit(int signal)
{
    (void)csmc_restore_now();
    static const char message[] = "\nrestored original SMC value after signal\n";
    (void)syscall(SYS_write, 2, message, sizeof message - 1);
    syscall(SYS_exit_group, 128 + signal);
}
