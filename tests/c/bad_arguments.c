/* SPDX-License-Identifier: MIT */
/* Every argument the C interface refuses, and the edges it accepts, as one
 * table: each call's code, and on a refusal that nothing was written. The
 * engines this CPU cannot run (none on most machines; run it under an
 * emulated older CPU to have some) are refused by the calls that take an
 * engine. With QEL_ENGINE set to an unknown name the environment error is
 * checked too.
 * Exit status 0 when every case holds, 1 otherwise. */
#include <qel/qel.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The input covers blocks 0 to 3, the key is block 4, the vector is block 5 and the output is
   block 6. Because every block a call touches lies inside this one array, a single scan can show
   whether a refused call wrote anything. */
static uint8_t area[8 * 16]; /* every block a call reads or writes lies here */
static uint8_t *const in = area;
static uint8_t *const key = area + 4 * 16;
static uint8_t *const vector = area + 5 * 16;
static uint8_t *const out = area + 6 * 16;

/* Each wrapper makes one call with fixed arguments, so the table can hold plain function pointers.
   The NULL-vector case uses direction 0, so that direction is checked for the vector too. */
static int BlockOutNull(void) { return qel_cipher_block(NULL, in, key, vector, 1); }
static int BlockInNull(void) { return qel_cipher_block(out, NULL, key, vector, 1); }
static int BlockKeyNull(void) { return qel_cipher_block(out, in, NULL, vector, 1); }
static int BlockVectorNull(void) { return qel_cipher_block(out, in, key, NULL, 0); }
static int BlockDirection2(void) { return qel_cipher_block(out, in, key, vector, 2); }
static int BlockDirectionMinus1(void) { return qel_cipher_block(out, in, key, vector, -1); }
/* An output that starts 8 bytes into the input overlaps it only partly and is refused, while out
   == in exactly is accepted. */
static int BlockOverlap(void) { return qel_cipher_block(in + 8, in, key, vector, 1); }
static int BlockInPlace(void) { return qel_cipher_block(in, in, key, vector, 1); }
/* The output may be the same block as both key and vector. */
static int BlockOutIsKey(void) { return qel_cipher_block(key, in, key, key, 0); }
/* With zero blocks, NULL pointers are accepted, but direction 7 is still refused. So the direction
   is checked even when there is nothing to cipher. */
static int BlocksNoneAllNull(void) { return qel_cipher_blocks(NULL, NULL, 0, NULL, NULL, 1); }
static int BlocksNoneBadDirection(void) { return qel_cipher_blocks(out, in, 0, key, vector, 7); }
static int BlocksOutNull(void) { return qel_cipher_blocks(NULL, in, 1, key, vector, 1); }
static int BlocksInNull(void) { return qel_cipher_blocks(out, NULL, 1, key, vector, 1); }
static int BlocksKeyNull(void) { return qel_cipher_blocks(out, in, 1, NULL, vector, 1); }
static int BlocksVectorNull(void) { return qel_cipher_blocks(out, in, 1, key, NULL, 1); }
/* With out one block ahead of in, the first output block is the second input block. With in one
   byte past out, the two ranges overlap by 31 bytes. Both are refused. */
static int BlocksOverlapAhead(void) { return qel_cipher_blocks(in + 16, in, 2, key, vector, 1); }
static int BlocksOverlapBehind(void) { return qel_cipher_blocks(in, in + 1, 2, key, vector, 1); }
/* This is the smallest count whose byte length overflows size_t. On 64 bits, SIZE_MAX / 16 + 1 is
   2^60, and 16 times that wraps to 0. It must be refused rather than treated as a short range. */
static int BlocksTooMany(void) {
    return qel_cipher_blocks(out, in, SIZE_MAX / 16 + 1, key, vector, 1);
}
static int BlocksSizeMax(void) { return qel_cipher_blocks(out, in, SIZE_MAX, key, vector, 1); }
/* Five blocks in place cover area bytes 0 to 79. That range holds the key at byte 64 and the
   vector at in + 16, and the call is still accepted. */
static int BlocksInPlaceKeyInside(void) { return qel_cipher_blocks(in, in, 5, key, in + 16, 1); }
/* The input covers bytes 0 to 31 and the output bytes 32 to 63. Ranges that touch without
   overlapping are accepted. */
static int BlocksAdjacent(void) { return qel_cipher_blocks(in + 32, in, 2, key, vector, 0); }
static int InverseKeyNull(void) { return qel_inverse_key(out, NULL); }
static int InverseOutNull(void) { return qel_inverse_key(NULL, key); }
/* The zero, top-bit and all-ones keys lie outside area and are only read. Their refusals are
   checked against the unchanged output in area. */
static int InverseOfZero(void) {
    static const uint8_t zero[16] = {0};
    return qel_inverse_key(out, zero);
}
static int InverseOfTopBit(void) {
    /* In the little-endian form, byte 15 set to 0x80 is bit 127 alone. */
    static const uint8_t top[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
    return qel_inverse_key(out, top);
}
static int InverseOfAllOnes(void) {
    uint8_t ones[16];
    memset(ones, 0xff, sizeof ones);
    return qel_inverse_key(out, ones);
}
static int InverseInPlace(void) { return qel_inverse_key(key, key); }
/* qel_engine_count() is one past the last valid index, and SIZE_MAX is far past it. Both must give
   the engine error. */
static int EngineBlocksPastEnd(void) {
    return qel_engine_cipher_blocks(qel_engine_count(), out, in, 1, key, vector, 1);
}
static int EngineBlocksSizeMax(void) {
    return qel_engine_cipher_blocks(SIZE_MAX, out, in, 1, key, vector, 1);
}
static int EngineBlocksBadArgument(void) {
    /* The default engine is a valid index, so direction 3 must give QEL_ERR_ARGUMENT and not an
       engine error. */
    return qel_engine_cipher_blocks((size_t)qel_engine_default(), out, in, 1, key, vector, 3);
}
static int SetActivePastEnd(void) { return qel_engine_set_active(qel_engine_count()); }
static int ConstantTimePastEnd(void) { return qel_engine_constant_time(qel_engine_count()); }
static int SupportedPastEnd(void) { return qel_engine_supported(SIZE_MAX); }
static int FindUnknown(void) { return qel_engine_find("no-such-engine"); }
static int FindEmpty(void) { return qel_engine_find(""); }
static int FindNull(void) { return qel_engine_find(NULL); }

/* Each case holds a label for failure messages, the call, and the exact code it must return. */
typedef struct {
    const char *what;
    int (*call)(void);
    int expected;
} Case;

static const Case cases[] = {
    {"qel_cipher_block, out NULL", BlockOutNull, QEL_ERR_ARGUMENT},
    {"qel_cipher_block, in NULL", BlockInNull, QEL_ERR_ARGUMENT},
    {"qel_cipher_block, key NULL", BlockKeyNull, QEL_ERR_ARGUMENT},
    {"qel_cipher_block, vector NULL", BlockVectorNull, QEL_ERR_ARGUMENT},
    {"qel_cipher_block, direction 2", BlockDirection2, QEL_ERR_ARGUMENT},
    {"qel_cipher_block, direction -1", BlockDirectionMinus1, QEL_ERR_ARGUMENT},
    {"qel_cipher_block, out half over in", BlockOverlap, QEL_ERR_ARGUMENT},
    {"qel_cipher_block, out == in", BlockInPlace, QEL_OK},
    {"qel_cipher_block, out == key == vector", BlockOutIsKey, QEL_OK},
    {"qel_cipher_blocks, 0 blocks, all NULL", BlocksNoneAllNull, QEL_OK},
    {"qel_cipher_blocks, 0 blocks, direction 7", BlocksNoneBadDirection, QEL_ERR_ARGUMENT},
    {"qel_cipher_blocks, out NULL", BlocksOutNull, QEL_ERR_ARGUMENT},
    {"qel_cipher_blocks, in NULL", BlocksInNull, QEL_ERR_ARGUMENT},
    {"qel_cipher_blocks, key NULL", BlocksKeyNull, QEL_ERR_ARGUMENT},
    {"qel_cipher_blocks, vector NULL", BlocksVectorNull, QEL_ERR_ARGUMENT},
    {"qel_cipher_blocks, out one block ahead of in", BlocksOverlapAhead, QEL_ERR_ARGUMENT},
    {"qel_cipher_blocks, in one byte ahead of out", BlocksOverlapBehind, QEL_ERR_ARGUMENT},
    {"qel_cipher_blocks, SIZE_MAX / 16 + 1 blocks", BlocksTooMany, QEL_ERR_ARGUMENT},
    {"qel_cipher_blocks, SIZE_MAX blocks", BlocksSizeMax, QEL_ERR_ARGUMENT},
    {"qel_cipher_blocks, in place, key and vector inside", BlocksInPlaceKeyInside, QEL_OK},
    {"qel_cipher_blocks, out just after in", BlocksAdjacent, QEL_OK},
    {"qel_inverse_key, key NULL", InverseKeyNull, QEL_ERR_ARGUMENT},
    {"qel_inverse_key, inverse NULL", InverseOutNull, QEL_ERR_ARGUMENT},
    {"qel_inverse_key, key 0", InverseOfZero, QEL_ERR_NO_INVERSE},
    {"qel_inverse_key, key 2^127", InverseOfTopBit, QEL_ERR_NO_INVERSE},
    {"qel_inverse_key, key 2^128 - 1", InverseOfAllOnes, QEL_ERR_NO_INVERSE},
    {"qel_inverse_key, inverse == key", InverseInPlace, QEL_OK},
    {"qel_engine_cipher_blocks, engine count", EngineBlocksPastEnd, QEL_ERR_UNKNOWN_ENGINE},
    {"qel_engine_cipher_blocks, engine SIZE_MAX", EngineBlocksSizeMax, QEL_ERR_UNKNOWN_ENGINE},
    {"qel_engine_cipher_blocks, direction 3", EngineBlocksBadArgument, QEL_ERR_ARGUMENT},
    {"qel_engine_set_active, engine count", SetActivePastEnd, QEL_ERR_UNKNOWN_ENGINE},
    {"qel_engine_constant_time, engine count", ConstantTimePastEnd, QEL_ERR_UNKNOWN_ENGINE},
    {"qel_engine_supported, engine SIZE_MAX", SupportedPastEnd, QEL_ERR_UNKNOWN_ENGINE},
    {"qel_engine_find, unknown name", FindUnknown, QEL_ERR_UNKNOWN_ENGINE},
    {"qel_engine_find, empty name", FindEmpty, QEL_ERR_UNKNOWN_ENGINE},
    {"qel_engine_find, NULL", FindNull, QEL_ERR_UNKNOWN_ENGINE},
};

static int failures = 0;

static void Fail(const char *what, const char *why) {
    printf("FAIL: %s: %s\n", what, why);
    ++failures;
}

/* Byte i holds (i * 37 + 11) mod 256, so area[0] is 11, area[1] is 48 and area[7] is 14. The
   pattern is rewritten before every case, so an accepted call's writes cannot show up as a later
   refusal's. */
static void FillArea(void) {
    size_t i;
    for (i = 0; i < sizeof area; ++i) area[i] = (uint8_t)(i * 37 + 11);
}

static int AreaUntouched(void) {
    size_t i;
    for (i = 0; i < sizeof area; ++i)
        if (area[i] != (uint8_t)(i * 37 + 11)) return 0;
    return 1;
}

/* Only codes below zero are treated as refusals and checked for writes, since accepted calls are
   expected to write their output. Messages longer than why are cut short by snprintf. */
static void RunCase(const Case *c) {
    int code;
    FillArea();
    code = c->call();
    if (code != c->expected) {
        char why[96];
        snprintf(why, sizeof why, "returned %d (%s), expected %d", code, qel_strerror(code),
                 c->expected);
        Fail(c->what, why);
    } else if (code < 0 && !AreaUntouched()) {
        Fail(c->what, "wrote memory although it refused the call");
    }
}

/* An engine this CPU cannot run is refused by the calls that take one, and
 * the active engine stays. */
static void CheckUnsupported(size_t engine) {
    const char *name = qel_engine_name(engine);
    /* The active engine is read first, so it can show that a refused qel_engine_set_active left it
       unchanged. */
    const int active = qel_engine_active();
    if (qel_engine_set_active(engine) != QEL_ERR_UNSUPPORTED_ENGINE)
        Fail(name, "qel_engine_set_active did not refuse an engine this CPU cannot run");
    if (qel_engine_active() != active) Fail(name, "the refused engine became active");
    FillArea();
    if (qel_engine_cipher_blocks(engine, out, in, 1, key, vector, 1) != QEL_ERR_UNSUPPORTED_ENGINE)
        Fail(name, "qel_engine_cipher_blocks did not refuse an engine this CPU cannot run");
    if (!AreaUntouched()) Fail(name, "qel_engine_cipher_blocks wrote for a refused engine");
}

/* Every code must have a non-empty text, including the unknown -99. Comparing each code only with
   the earlier ones tests every pair once. A name past the table must be NULL, and qel_wipe on NULL
   with length 0 must return without fault. */
static void CheckTexts(void) {
    static const int codes[] = {QEL_OK,
                                QEL_ERR_ARGUMENT,
                                QEL_ERR_NO_INVERSE,
                                QEL_ERR_UNKNOWN_ENGINE,
                                QEL_ERR_UNSUPPORTED_ENGINE,
                                -99};
    size_t i, j;
    for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        if (qel_strerror(codes[i]) == NULL || qel_strerror(codes[i])[0] == '\0')
            Fail("qel_strerror", "a code without a text");
        for (j = 0; j < i; ++j)
            if (strcmp(qel_strerror(codes[i]), qel_strerror(codes[j])) == 0)
                Fail("qel_strerror", "two codes with the same text");
    }
    if (qel_engine_name(qel_engine_count()) != NULL)
        Fail("qel_engine_name", "a name past the end of the table");
    qel_wipe(NULL, 0);
}

static void CheckEnvironment(void) {
    const char *forced = getenv("QEL_ENGINE");
    const char *error = qel_engine_environment_error();
    /* known holds only when QEL_ENGINE names an engine that exists and that this CPU runs. */
    const int known = forced != NULL && qel_engine_find(forced) >= 0 &&
                      qel_engine_supported((size_t)qel_engine_find(forced)) == 1;
    /* When QEL_ENGINE is unset or accepted, there must be no environment error, and an accepted
       engine must be the active one. */
    if (forced == NULL || known) {
        if (error != NULL) Fail("qel_engine_environment_error", error);
        if (known && qel_engine_active() != qel_engine_find(forced))
            Fail("QEL_ENGINE", "the engine it names is not the active one");
        return;
    }
    /* A refused value must give an error naming QEL_ENGINE. A second call must return the same
       pointer, and the active engine must stay the default. */
    if (error == NULL || strstr(error, "QEL_ENGINE") == NULL)
        Fail("qel_engine_environment_error", "no error for a refused QEL_ENGINE");
    else if (qel_engine_environment_error() != error)
        Fail("qel_engine_environment_error", "another pointer on the second call");
    if (qel_engine_active() != qel_engine_default())
        Fail("QEL_ENGINE", "a refused value changed the active engine");
}

/* The only qel_engine_set_active calls before CheckEnvironment are ones expected to be refused, so
   the active engine it checks is still the startup choice. An engine counts as one this CPU cannot
   run only when qel_engine_supported returns exactly 0. */
int main(void) {
    size_t i, unsupported = 0;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) RunCase(&cases[i]);
    for (i = 0; i < qel_engine_count(); ++i)
        if (qel_engine_supported(i) == 0) {
            CheckUnsupported(i);
            ++unsupported;
        }
    CheckTexts();
    CheckEnvironment();
    /* On any failure the program exits with 1 before the summary line is printed. */
    if (failures > 0) return 1;
    printf("%zu cases, %zu engines this CPU cannot run refused\n", sizeof cases / sizeof cases[0],
           unsupported);
    return 0;
}
