/* SPDX-License-Identifier: MIT */
/* The known-answer file through the C interface, on every engine this CPU
 * runs: each row alone on the active engine, and each run of rows that
 * share a key and a vector as one batch in place, with the key as the last
 * block of the batch (so inside out, overwritten by the call).
 *   qel_c_kat cipher_kat.tsv
 * Exit status 0 when every answer matches, 1 otherwise, 2 on a bad file. */
#include <qel/qel.h>

#include <stdio.h>
#include <string.h>

enum { kMaxRows = 1024, kLine = 512 };

typedef struct {
    int direction;
    uint8_t key[16], vector[16], message[16], out[16];
} Row;

static Row rows[kMaxRows];
static uint8_t batch[(kMaxRows + 1) * 16];

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* 32 digits, most significant first, into the little-endian 16 bytes. */
static int ParseHexBlock(const char *text, uint8_t bytes[16]) {
    int i;
    for (i = 0; i < 32; ++i)
        if (HexDigit(text[i]) < 0) return 0;
    for (i = 0; i < 16; ++i)
        bytes[15 - i] = (uint8_t)(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
    return text[32] == '\t' || text[32] == '\n' || text[32] == '\0';
}

static int ReadRows(const char *path, size_t *count) {
    char line[kLine];
    FILE *file = fopen(path, "r");
    *count = 0;
    if (file == NULL) return 0;
    while (fgets(line, sizeof line, file) != NULL) {
        Row *row = &rows[*count];
        if (line[0] == '#' || line[0] == '\n') continue;
        if (*count == kMaxRows || (line[0] != '0' && line[0] != '1') || line[1] != '\t' ||
            !ParseHexBlock(line + 2, row->key) || !ParseHexBlock(line + 35, row->vector) ||
            !ParseHexBlock(line + 68, row->message) || !ParseHexBlock(line + 101, row->out)) {
            fclose(file);
            return 0;
        }
        row->direction = line[0] - '0';
        ++*count;
    }
    fclose(file);
    return *count > 0;
}

static int SameKeyAndVector(const Row *a, const Row *b) {
    return a->direction == b->direction && memcmp(a->key, b->key, 16) == 0 &&
           memcmp(a->vector, b->vector, 16) == 0;
}

/* The rows on one engine; the number of wrong answers. */
static int CheckEngine(size_t engine, size_t count) {
    const char *name = qel_engine_name(engine);
    int wrong = 0;
    size_t first, i;
    if (qel_engine_set_active(engine) != QEL_OK || qel_engine_active() != (int)engine) {
        printf("%s: could not be made active\n", name);
        return 1;
    }
    for (i = 0; i < count; ++i) {
        uint8_t out[16];
        const Row *row = &rows[i];
        if (qel_cipher_block(out, row->message, row->key, row->vector, row->direction) != QEL_OK ||
            memcmp(out, row->out, 16) != 0) {
            printf("%s: row %zu alone: wrong answer\n", name, i + 1);
            ++wrong;
        }
    }
    for (first = 0; first < count; first = i) {
        uint8_t key_alone[16];
        const Row *row = &rows[first];
        size_t n;
        for (i = first; i < count && SameKeyAndVector(&rows[i], row); ++i)
            memcpy(batch + (i - first) * 16, rows[i].message, 16);
        n = i - first;
        memcpy(batch + n * 16, row->key, 16);
        qel_cipher_block(key_alone, row->key, row->key, row->vector, row->direction);
        if (qel_engine_cipher_blocks(engine, batch, batch, n + 1, batch + n * 16, row->vector,
                                     row->direction) != QEL_OK ||
            memcmp(batch + n * 16, key_alone, 16) != 0) {
            printf("%s: rows %zu to %zu in a batch: wrong answer\n", name, first + 1, i);
            ++wrong;
            continue;
        }
        for (i = first; i < first + n; ++i)
            if (memcmp(batch + (i - first) * 16, rows[i].out, 16) != 0) {
                printf("%s: row %zu in a batch: wrong answer\n", name, i + 1);
                ++wrong;
            }
    }
    printf("%s: %zu rows alone and in batches, %d wrong\n", name, count, wrong);
    return wrong;
}

int main(int argc, char **argv) {
    size_t count, engine;
    int wrong = 0;
    const int initial = qel_engine_active();
    if (argc != 2 || !ReadRows(argv[1], &count)) {
        fprintf(stderr, "qel_c_kat: %s is not a known-answer file\n", argc == 2 ? argv[1] : "?");
        return 2;
    }
    printf("qel %s\n", qel_version_string());
    for (engine = 0; engine < qel_engine_count(); ++engine) {
        if (qel_engine_supported(engine) != 1) {
            printf("%s: not run on this CPU\n", qel_engine_name(engine));
            continue;
        }
        wrong += CheckEngine(engine, count);
    }
    qel_engine_set_active((size_t)initial);
    return wrong == 0 ? 0 : 1;
}
