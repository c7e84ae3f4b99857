/* csmc: the C-level layer that speaks the AppleSMC user-client protocol.
 *
 * Every call exchanges one 80-byte parameter block (csmc_param_block) with the controller and
 * returns an IOKit-style return code (0 = success); the controller's own result byte comes back
 * through an optional out-argument. Off the Mac the exchange goes through a transport (a small
 * table of functions) chosen once per process with csmc_set_transport: the virtual Mac's
 * socket, the Linux power_supply mapping or an in-memory key table. Without a transport there
 * is no controller: csmc_open fails with CSMC_NOT_FOUND.
 *
 * Thread-safety: the functions keep no state of their own apart from the transport pointer and
 * the restore slot; a connection is used by one thread at a time. The restore slot is
 * process-wide and is read from a signal handler: restore_and_exit uses only the stored values,
 * the transport's call function (which must be async-signal-safe) and raw system calls.
 */
#ifndef TARVONA_CSMC_SMC_H
#define TARVONA_CSMC_SMC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t csmc_return_t;

/* IOKit return codes used by this layer (values as the platform defines them). */
#define CSMC_SUCCESS ((csmc_return_t)0)
#define CSMC_ERROR ((csmc_return_t)0xE00002BC)          /* general error */
#define CSMC_NOT_PRIVILEGED ((csmc_return_t)0xE00002C1) /* caller lacks the privilege */
#define CSMC_BAD_ARGUMENT ((csmc_return_t)0xE00002C2)   /* invalid argument */
#define CSMC_NOT_FOUND ((csmc_return_t)0xE00002F0)      /* no such service */
#define CSMC_NOT_RESPONDING ((csmc_return_t)0xE00002ED) /* the controller did not answer */

/* Controller commands and result bytes. */
#define CSMC_CMD_READ_VALUE 5
#define CSMC_CMD_WRITE_VALUE 6
#define CSMC_CMD_KEY_AT_INDEX 8
#define CSMC_CMD_READ_KEY_INFO 9
#define CSMC_RESULT_SUCCESS 0x00
#define CSMC_RESULT_KEY_NOT_FOUND 0x84

#define CSMC_MAX_BYTES 32

/* The parameter block exchanged with the controller: 80 bytes, host byte order. */
typedef struct csmc_param_block {
    uint32_t key;         /* 0: key code; for command 8 the key found */
    uint8_t reserved[24]; /* 4 */
    uint32_t data_size;   /* 28: value size (output of 9, input of 5 and 6) */
    uint32_t data_type;   /* 32: type code (output of 9) */
    uint8_t attributes;   /* 36: attribute byte (output of 9) */
    uint8_t pad0[3];      /* 37 */
    uint8_t result;       /* 40: controller result, 0 = success, 0x84 = key not found */
    uint8_t status;       /* 41 */
    uint8_t command;      /* 42: 9, 5, 6 or 8 */
    uint8_t pad1;         /* 43 */
    uint32_t index;       /* 44: key index for command 8 */
    uint8_t bytes[32];    /* 48: value bytes */
} csmc_param_block;

typedef struct csmc_key_info_t {
    uint32_t data_size;
    uint32_t data_type;
    uint8_t attributes;
} csmc_key_info_t;

/* Where parameter blocks go. `call` is also used from the restore path inside a signal
 * handler, so it must be async-signal-safe (no allocation, no locks, raw system calls only). */
typedef struct csmc_transport {
    void *context;
    csmc_return_t (*open)(void *context, uint32_t *conn);
    void (*close)(void *context, uint32_t conn);
    csmc_return_t (*call)(void *context, uint32_t conn, const csmc_param_block *in, csmc_param_block *out);
} csmc_transport;

/* Chooses the transport for this process (NULL: none). The table must outlive every use. */
void csmc_set_transport(const csmc_transport *transport);
const csmc_transport *csmc_get_transport(void);

csmc_return_t csmc_open(uint32_t *conn);
csmc_return_t csmc_close(uint32_t conn);
csmc_return_t csmc_key_info(uint32_t conn, uint32_t key, csmc_key_info_t *info, uint8_t *result);
csmc_return_t csmc_read(uint32_t conn, uint32_t key, uint8_t bytes[CSMC_MAX_BYTES], uint32_t *length,
                        uint32_t *type, uint8_t *result);
csmc_return_t csmc_write(uint32_t conn, uint32_t key, const uint8_t *bytes, uint32_t length, uint8_t *result);
csmc_return_t csmc_key_count(uint32_t conn, uint32_t *count);
csmc_return_t csmc_key_at_index(uint32_t conn, uint32_t index, uint32_t *key, uint8_t *result);

/* The restore slot: one key to put back if the process is killed. Arming stores the
 * connection, the key and up to 32 bytes and installs restore_and_exit for SIGINT, SIGTERM,
 * SIGHUP and SIGQUIT; it returns the last sigaction result. */
int csmc_arm_restore(uint32_t conn, uint32_t key, const uint8_t *bytes, uint32_t length);
/* Writes the armed value once. 0 when nothing was armed or the write succeeded; otherwise the
 * controller's result byte, or the return code when the call itself failed. */
int32_t csmc_restore_now(void);
/* Signal handler: restores, reports on standard error and ends the process with 128 + signal. */
void restore_and_exit(int signal);

#ifdef __cplusplus
}
#endif

#endif
