/* csmc: the C-level layer that speaks the AppleSMC user-client protocol.
 *
 * Every call exchanges one 80-byte parameter block (csmc_param_block) with the controller and
 * returns an IOKit-style return code (0 = success); the controller's own result byte comes back
 * through an optional out-argument. Off the Mac the exchange goes through a transport (a small
 * table of functions): the virtual Mac's socket or an in-memory key table. Each call exists
 * twice: csmc_*_on takes the transport as its first argument (what the SMC class uses, so a
 * program passes its transport in as an object), and the plain csmc_* form uses the process's
 * transport set with csmc_set_transport (NULL unless someone sets it). Without a transport
 * there is no controller: opening fails with CSMC_NOT_FOUND.
 *
 * The restore slot (csmc_arm_restore, csmc_restore_now, restore_and_exit) is kept as the
 * layer's interface defines it and works over the process's transport. Nothing in this product
 * arms it or calls it from a signal handler: the daemon reads its signals from its run loop and
 * restores there, and `cellwarden --restore` is the backstop after a crash. So transports are
 * ordinary code; only a process that arms the slot needs one that is safe in a signal handler.
 *
 * Thread-safety: the functions keep no state of their own apart from the process's transport
 * pointer and the restore slot; a connection is used by one thread at a time.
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

/* Where parameter blocks go: `context` is handed back to each function. */
typedef struct csmc_transport {
    void *context;
    csmc_return_t (*open)(void *context, uint32_t *conn);
    void (*close)(void *context, uint32_t conn);
    csmc_return_t (*call)(void *context, uint32_t conn, const csmc_param_block *in, csmc_param_block *out);
} csmc_transport;

/* The process's transport, used by the plain csmc_* calls and the restore slot (NULL: none).
 * The table must outlive every use. */
void csmc_set_transport(const csmc_transport *transport);
const csmc_transport *csmc_get_transport(void);

/* The calls below over an explicit transport (NULL: no controller). */
csmc_return_t csmc_open_on(const csmc_transport *t, uint32_t *conn);
csmc_return_t csmc_close_on(const csmc_transport *t, uint32_t conn);
csmc_return_t csmc_key_info_on(const csmc_transport *t, uint32_t conn, uint32_t key, csmc_key_info_t *info, uint8_t *result);
csmc_return_t csmc_read_on(const csmc_transport *t, uint32_t conn, uint32_t key, uint8_t bytes[CSMC_MAX_BYTES],
                           uint32_t *length, uint32_t *type, uint8_t *result);
csmc_return_t csmc_write_on(const csmc_transport *t, uint32_t conn, uint32_t key, const uint8_t *bytes, uint32_t length,
                            uint8_t *result);
csmc_return_t csmc_key_count_on(const csmc_transport *t, uint32_t conn, uint32_t *count);
csmc_return_t csmc_key_at_index_on(const csmc_transport *t, uint32_t conn, uint32_t index, uint32_t *key, uint8_t *result);

/* The same over the process's transport. */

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
