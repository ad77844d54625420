/* SPDX-License-Identifier: MIT */
/* The QEL block cipher from C (C99 or later, or C++): blocks, keys and
 * vectors as 16 bytes, the 128-bit number little-endian (byte 0 holds bits
 * 0-7, byte 15 bits 120-127). Link with -lqel (libqel.so.0).
 *
 * The cipher functions and qel_engine_set_active return QEL_OK or a
 * negative QEL_ERR_* code, and write nothing on error. There is no init
 * function and no per-thread error state: every function may be called from
 * any thread at any time. Engine indexes may differ between builds: find an
 * engine by its name. */
#ifndef QEL_QEL_H
#define QEL_QEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_BLOCK_BYTES 16

enum {
    QEL_OK = 0,
    QEL_ERR_ARGUMENT = -1,          /* NULL block, bad direction, overlap, too many blocks */
    QEL_ERR_NO_INVERSE = -2,        /* the key has no inverse */
    QEL_ERR_UNKNOWN_ENGINE = -3,    /* no engine of that index or name */
    QEL_ERR_UNSUPPORTED_ENGINE = -4 /* this CPU cannot run that engine */
};

/* out := the block operation on in under key and vector; direction 1
 * encrypts, 0 decrypts under the inverse key. out may be in, key or
 * vector. Runs on the active engine. */
int qel_cipher_block(uint8_t out[16], const uint8_t in[16], const uint8_t key[16],
                     const uint8_t vector[16], int direction);

/* nblocks blocks of 16 bytes at in, each through qel_cipher_block, into
 * out: out is in itself or does not overlap it; key and vector may lie
 * inside out. nblocks 0 is QEL_OK, pointers NULL or not. One engine, the
 * one active when the call starts, serves the whole call. */
int qel_cipher_blocks(uint8_t *out, const uint8_t *in, size_t nblocks, const uint8_t key[16],
                      const uint8_t vector[16], int direction);

/* inverse := the key whose direction 0 undoes direction 1 under key (and
 * the other way round); QEL_ERR_NO_INVERSE for the four keys without one.
 * inverse may be key. */
int qel_inverse_key(uint8_t inverse[16], const uint8_t key[16]);

size_t qel_engine_count(void);               /* the rows of the engine table */
const char *qel_engine_name(size_t engine);  /* NULL past the end */
int qel_engine_constant_time(size_t engine); /* 1 or 0 */
int qel_engine_supported(size_t engine);     /* 1 when this CPU runs it */
int qel_engine_find(const char *name);       /* its index, or QEL_ERR_UNKNOWN_ENGINE */
int qel_engine_active(void);                 /* index of the engine in use */
int qel_engine_default(void);                /* index of the first row this CPU runs */
/* For every call that starts after it returns; calls already running
 * finish on their engine. */
int qel_engine_set_active(size_t engine);
const char *qel_engine_environment_error(void); /* NULL, or why QEL_ENGINE was refused */

/* qel_cipher_blocks on the given engine, whatever engine is active. */
int qel_engine_cipher_blocks(size_t engine, uint8_t *out, const uint8_t *in, size_t nblocks,
                             const uint8_t key[16], const uint8_t vector[16], int direction);

/* A constant English sentence for a code; every code has one. */
const char *qel_strerror(int code);
/* "0.5.0": the library's version. */
const char *qel_version_string(void);
/* Sets n bytes at p to zero through stores the compiler keeps, for keys a
 * caller holds; p may be NULL when n is 0. */
void qel_wipe(void *p, size_t n);

#ifdef __cplusplus
}
#endif

#endif /* QEL_QEL_H */
