// SPDX-License-Identifier: MIT
// The C entry points of libqel.so.0 over the C++ library: argument checks
// before any work, byte <-> block copies wiped before return, no exception
// past the boundary.
#include <qel/qel.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include <qel/block.hpp>
#include <qel/cipher.hpp>
#include <qel/engine.hpp>
#include <qel/version.hpp>

#define QEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using qel::TBlock128;
using qel::TEngine;

// Blocks converted per CipherBlocks call: enough for the engines' widest
// batch, small enough for the stack.
constexpr std::size_t kChunkBlocks = 64;

// The number of bytes that nblocks blocks span, when memory can hold them.
bool SpanBytes(std::size_t nblocks, std::size_t& bytes) {
    if (nblocks > std::size_t(PTRDIFF_MAX) / QEL_BLOCK_BYTES) return false;
    bytes = nblocks * QEL_BLOCK_BYTES;
    return true;
}

// [p, p + bytes) lies inside the address space.
bool FitsAddressSpace(const void* p, std::size_t bytes) {
    return reinterpret_cast<std::uintptr_t>(p) <= UINTPTR_MAX - bytes;
}

// Out and In are the same bytes or share none.
bool SameOrDisjoint(const void* out, const void* in, std::size_t bytes) {
    const auto o = reinterpret_cast<std::uintptr_t>(out);
    const auto i = reinterpret_cast<std::uintptr_t>(in);
    return o == i || o + bytes <= i || i + bytes <= o;
}

bool ValidDirection(int direction) { return direction == 0 || direction == 1; }

const TEngine* EngineAt(std::size_t engine) {
    const std::span<const TEngine> engines = qel::Engines();
    return engine < engines.size() ? &engines[engine] : nullptr;
}

int IndexOf(const TEngine& engine) { return int(&engine - qel::Engines().data()); }

// Checks every argument of a batch before any block is read; QEL_OK when
// the batch may run.
int CheckBatch(std::uint8_t* out, const std::uint8_t* in, std::size_t nblocks,
               const std::uint8_t* key, const std::uint8_t* vector, int direction) {
    std::size_t bytes = 0;
    if (!ValidDirection(direction) || !SpanBytes(nblocks, bytes)) return QEL_ERR_ARGUMENT;
    if (nblocks == 0) return QEL_OK;
    if (out == nullptr || in == nullptr || key == nullptr || vector == nullptr)
        return QEL_ERR_ARGUMENT;
    if (!FitsAddressSpace(out, bytes) || !FitsAddressSpace(in, bytes) ||
        !SameOrDisjoint(out, in, bytes))
        return QEL_ERR_ARGUMENT;
    return QEL_OK;
}

// The batch on one engine, after CheckBatch. Key and vector are copied
// before the first block is written, so either may lie inside out.
void RunBatch(const TEngine& engine, std::uint8_t* out, const std::uint8_t* in, std::size_t nblocks,
              const std::uint8_t* key_bytes, const std::uint8_t* vector_bytes, int direction) {
    // One array, so that one wipe covers every copy.
    TBlock128 work[2 + kChunkBlocks];
    TBlock128& key = work[0];
    TBlock128& vector = work[1];
    TBlock128* const blocks = work + 2;
    qel::BlockFromBytes(key_bytes, key);
    qel::BlockFromBytes(vector_bytes, vector);
    for (std::size_t done = 0; done < nblocks;) {
        const std::size_t count = std::min(kChunkBlocks, nblocks - done);
        for (std::size_t i = 0; i < count; ++i)
            qel::BlockFromBytes(in + (done + i) * QEL_BLOCK_BYTES, blocks[i]);
        const std::span<TBlock128> chunk(blocks, count);
        qel::CipherBlocks(engine, chunk, key, vector, chunk, std::uint8_t(direction));
        for (std::size_t i = 0; i < count; ++i)
            qel::BlockToBytes(blocks[i], out + (done + i) * QEL_BLOCK_BYTES);
        done += count;
    }
    qel::SecureZero(work, (2 + std::min(kChunkBlocks, nblocks)) * sizeof(TBlock128));
}

// The text EngineEnvironmentError gives, taken once: the pointer handed out
// stays valid for the life of the library.
const std::string& EnvironmentError() {
    static const std::string error = [] {
        try {
            return qel::EngineEnvironmentError();
        } catch (...) {
            return std::string("QEL_ENGINE: could not be checked");
        }
    }();
    return error;
}
[[maybe_unused]] const std::string& g_environment_error_at_load = EnvironmentError();

}  // namespace

QEL_EXPORT int qel_cipher_block(uint8_t out[16], const uint8_t in[16], const uint8_t key[16],
                                const uint8_t vector[16], int direction) {
    if (out == nullptr || in == nullptr || key == nullptr || vector == nullptr ||
        !ValidDirection(direction) || !SameOrDisjoint(out, in, QEL_BLOCK_BYTES))
        return QEL_ERR_ARGUMENT;
    try {
        // All three copied before out is written, so out may be any of them;
        // one array, so that one wipe covers every copy.
        TBlock128 work[4];
        qel::BlockFromBytes(in, work[0]);
        qel::BlockFromBytes(key, work[1]);
        qel::BlockFromBytes(vector, work[2]);
        qel::CipherBlock(work[0], work[1], work[2], work[3], std::uint8_t(direction));
        qel::BlockToBytes(work[3], out);
        qel::SecureZero(work, sizeof work);
        return QEL_OK;
    } catch (...) {
        return QEL_ERR_ARGUMENT;
    }
}

QEL_EXPORT int qel_cipher_blocks(uint8_t* out, const uint8_t* in, size_t nblocks,
                                 const uint8_t key[16], const uint8_t vector[16], int direction) {
    try {
        const int check = CheckBatch(out, in, nblocks, key, vector, direction);
        if (check != QEL_OK || nblocks == 0) return check;
        // Read once: the whole call runs on the engine active when it starts.
        RunBatch(qel::ActiveEngine(), out, in, nblocks, key, vector, direction);
        return QEL_OK;
    } catch (...) {
        return QEL_ERR_ARGUMENT;
    }
}

QEL_EXPORT int qel_engine_cipher_blocks(size_t engine, uint8_t* out, const uint8_t* in,
                                        size_t nblocks, const uint8_t key[16],
                                        const uint8_t vector[16], int direction) {
    try {
        const TEngine* row = EngineAt(engine);
        if (row == nullptr) return QEL_ERR_UNKNOWN_ENGINE;
        if (!qel::EngineSupported(*row)) return QEL_ERR_UNSUPPORTED_ENGINE;
        const int check = CheckBatch(out, in, nblocks, key, vector, direction);
        if (check != QEL_OK || nblocks == 0) return check;
        RunBatch(*row, out, in, nblocks, key, vector, direction);
        return QEL_OK;
    } catch (...) {
        return QEL_ERR_ARGUMENT;
    }
}

QEL_EXPORT int qel_inverse_key(uint8_t inverse[16], const uint8_t key[16]) {
    if (inverse == nullptr || key == nullptr) return QEL_ERR_ARGUMENT;
    try {
        TBlock128 work[2];  // the key and its inverse, wiped together
        qel::BlockFromBytes(key, work[0]);
        const bool found = qel::InverseKey(work[0], work[1]);
        if (found) qel::BlockToBytes(work[1], inverse);
        qel::SecureZero(work, sizeof work);
        return found ? QEL_OK : QEL_ERR_NO_INVERSE;
    } catch (...) {
        return QEL_ERR_ARGUMENT;
    }
}

QEL_EXPORT size_t qel_engine_count(void) { return qel::Engines().size(); }

QEL_EXPORT const char* qel_engine_name(size_t engine) {
    const TEngine* row = EngineAt(engine);
    return row == nullptr ? nullptr : row->Name;
}

QEL_EXPORT int qel_engine_constant_time(size_t engine) {
    const TEngine* row = EngineAt(engine);
    return row == nullptr ? QEL_ERR_UNKNOWN_ENGINE : row->ConstantTime ? 1 : 0;
}

QEL_EXPORT int qel_engine_supported(size_t engine) {
    try {
        const TEngine* row = EngineAt(engine);
        return row == nullptr ? QEL_ERR_UNKNOWN_ENGINE : qel::EngineSupported(*row) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QEL_EXPORT int qel_engine_find(const char* name) {
    if (name == nullptr) return QEL_ERR_UNKNOWN_ENGINE;
    try {
        const TEngine* row = qel::FindEngine(name);
        return row == nullptr ? QEL_ERR_UNKNOWN_ENGINE : IndexOf(*row);
    } catch (...) {
        return QEL_ERR_UNKNOWN_ENGINE;
    }
}

QEL_EXPORT int qel_engine_active(void) {
    try {
        return IndexOf(qel::ActiveEngine());
    } catch (...) {
        return int(qel::Engines().size()) - 1;
    }
}

QEL_EXPORT int qel_engine_default(void) {
    try {
        const std::span<const TEngine> engines = qel::Engines();
        for (const TEngine& row : engines)
            if (qel::EngineSupported(row)) return IndexOf(row);
        return int(engines.size()) - 1;
    } catch (...) {
        return int(qel::Engines().size()) - 1;
    }
}

QEL_EXPORT int qel_engine_set_active(size_t engine) {
    try {
        const TEngine* row = EngineAt(engine);
        if (row == nullptr) return QEL_ERR_UNKNOWN_ENGINE;
        return qel::SetActiveEngine(*row) ? QEL_OK : QEL_ERR_UNSUPPORTED_ENGINE;
    } catch (...) {
        return QEL_ERR_UNSUPPORTED_ENGINE;
    }
}

QEL_EXPORT const char* qel_engine_environment_error(void) {
    const std::string& error = EnvironmentError();
    return error.empty() ? nullptr : error.c_str();
}

QEL_EXPORT const char* qel_strerror(int code) {
    switch (code) {
        case QEL_OK: return "no error";
        case QEL_ERR_ARGUMENT: return "invalid argument";
        case QEL_ERR_NO_INVERSE: return "the key has no inverse";
        case QEL_ERR_UNKNOWN_ENGINE: return "no such engine";
        case QEL_ERR_UNSUPPORTED_ENGINE: return "this CPU cannot run that engine";
        default: return "unknown qel error code";
    }
}

QEL_EXPORT const char* qel_version_string(void) { return QEL_VERSION_STRING; }

QEL_EXPORT void qel_wipe(void* p, size_t n) {
    if (p != nullptr && n != 0) qel::SecureZero(p, n);
}
