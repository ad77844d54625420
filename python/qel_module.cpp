// SPDX-License-Identifier: MIT
// The extension qel._qel behind the Python package qel: the block operation,
// batches over the buffer protocol, the inverse key, the engine table and
// wipes. Blocks cross in their 16-byte form (BlockFromBytes, BlockToBytes),
// so that a result is the same on every host. Every block the binding copies
// out of its arguments (keys, vectors, messages, results) is zeroed with
// SecureZero before the call returns, on the error paths too. Bad arguments
// raise TypeError or ValueError naming the argument, before anything is
// written.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <qel/qel.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace py = pybind11;

namespace {

// Every byte-form length check and every offset into a buffer of blocks uses this size, which
// block.hpp asserts is 16.
constexpr std::size_t kBlockBytes = sizeof(qel::TBlock128);

std::string TypeName(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

std::string Repr(py::handle object) { return py::repr(object).cast<std::string>(); }

// Messages name the argument first, as in "key: needs 16 bytes, not 15".
[[noreturn]] void ThrowTypeError(std::string_view argument, const std::string& what) {
    throw py::type_error(std::string(argument) + ": " + what);
}
[[noreturn]] void ThrowValueError(std::string_view argument, const std::string& what) {
    throw py::value_error(std::string(argument) + ": " + what);
}

// A value that is zeroed when it goes out of scope, on every way out.
template <typename T>
struct TWiped {
    // Only types whose bytes are the whole value are allowed, so zeroing the bytes clears it
    // without bypassing any destructor.
    static_assert(std::is_trivially_copyable_v<T>);
    T Value{};
    TWiped() = default;
    // Copies are deleted so that the wrapper itself never makes a second copy of the secret
    // outside the wipe.
    TWiped(const TWiped&) = delete;
    TWiped& operator=(const TWiped&) = delete;
    // The destructor runs on a normal return and while an exception from a later argument check
    // unwinds, which is how the error paths get their wipe too.
    ~TWiped() { qel::SecureZero(&Value, sizeof Value); }
};
using TWipedBlock = TWiped<qel::TBlock128>;
using TWipedHalves = TWiped<std::array<unsigned long long, 2>>;

enum class TAccess { Read, Write };

// The bytes of a buffer argument, held for the length of the call: one-byte
// items of format B, b or c (only B, uint8, to write into), C-contiguous.
class TByteBuffer {
public:
    // The checks run in order: a buffer at all, then one-byte items of the right format, then
    // writability, then C-contiguity. Each refusal raises TypeError or ValueError naming the
    // argument.
    TByteBuffer(py::handle object, std::string_view argument, TAccess access) {
        if (!PyObject_CheckBuffer(object.ptr()))
            ThrowTypeError(argument, "needs a bytes-like object, not " + TypeName(object));
        // PyBUF_RECORDS_RO asks for format and strides without demanding a writable buffer.
        // Writability is checked separately below so that the message can say read-only.
        if (PyObject_GetBuffer(object.ptr(), &View_, PyBUF_RECORDS_RO) != 0) {
            // The Python error set by the refused request is cleared, so that only the TypeError
            // thrown here reaches the caller.
            PyErr_Clear();
            ThrowTypeError(argument, "cannot be read as a buffer of bytes");
        }
        // A null format means unsigned bytes under the buffer protocol. A leading byte-order or
        // size mark is dropped, so '<B' counts as 'B'.
        std::string_view format = View_.format != nullptr ? View_.format : "B";
        if (!format.empty() && std::string_view("@=<>!").find(format.front()) != format.npos)
            format.remove_prefix(1);
        const bool bytes =
            View_.itemsize == 1 &&
            (access == TAccess::Write ? format == "B"
                                      : format == "B" || format == "b" || format == "c");
        if (!bytes) {
            std::string items = py::hasattr(object, "dtype")
                                    ? "dtype " + py::str(object.attr("dtype")).cast<std::string>()
                                    : "items of format '" + std::string(format) + "'";
            // The constructor has not completed, so the destructor will not run. Each refusal
            // after the view was obtained releases it here first.
            Release();
            ThrowTypeError(argument, std::string(access == TAccess::Write
                                                     ? "needs uint8 bytes"
                                                     : "needs bytes (uint8, int8 or char)") +
                                         ", not " + items);
        }
        if (access == TAccess::Write && View_.readonly) {
            Release();
            ThrowTypeError(argument,
                           "is read-only: it needs a writable buffer such as a "
                           "bytearray or a numpy array");
        }
        // Data and Size are used as one flat run of bytes, which holds only for a C-contiguous
        // buffer. A strided view such as a numpy a[::2] is refused here.
        if (PyBuffer_IsContiguous(&View_, 'C') == 0) {
            Release();
            ThrowValueError(argument,
                            "is not C-contiguous (numpy.ascontiguousarray makes a copy that is)");
        }
    }
    TByteBuffer(const TByteBuffer&) = delete;
    TByteBuffer& operator=(const TByteBuffer&) = delete;
    ~TByteBuffer() { Release(); }

    std::uint8_t* Data() const { return static_cast<std::uint8_t*>(View_.buf); }
    std::size_t Size() const { return static_cast<std::size_t>(View_.len); }

private:
    void Release() {
        // View_ starts value-initialised, so obj is null unless PyObject_GetBuffer succeeded.
        if (View_.obj != nullptr) PyBuffer_Release(&View_);
    }

    Py_buffer View_{};
};

// The length must be exactly 16 bytes. The view is released when bytes leaves scope, after the
// copy into block.
void ReadBlock(py::handle object, std::string_view argument, qel::TBlock128& block) {
    TByteBuffer bytes(object, argument, TAccess::Read);
    if (bytes.Size() != kBlockBytes)
        ThrowValueError(argument, "needs 16 bytes, not " + std::to_string(bytes.Size()));
    qel::BlockFromBytes(bytes.Data(), block);
}

// The bytes pass through a wiped stack array. The returned bytes object holds its own copy, which
// Python owns and which this code does not wipe.
py::bytes BlockBytes(const qel::TBlock128& block) {
    TWiped<std::array<std::uint8_t, kBlockBytes>> bytes;
    qel::BlockToBytes(block, bytes.Value.data());
    return py::bytes(reinterpret_cast<const char*>(bytes.Value.data()), bytes.Value.size());
}

// Any integer (int, bool, a numpy integer: whatever has __index__), as
// Python's own indices are read.
py::int_ ReadInt(py::handle object, std::string_view argument, std::string_view needs) {
    // Only objects with __index__ pass, so a float or a str raises TypeError, and True reads as 1.
    if (!PyIndex_Check(object.ptr()))
        ThrowTypeError(argument, std::string(needs) + ", not " + TypeName(object));
    // PyNumber_Index returns a new reference, which reinterpret_steal takes over. A null result
    // means __index__ raised, and that Python error is rethrown as it stands.
    const auto value = py::reinterpret_steal<py::int_>(PyNumber_Index(object.ptr()));
    if (!value) throw py::error_already_set();
    return value;
}

std::uint8_t ReadDirection(py::handle object) {
    const py::int_ value = ReadInt(object, "direction", "needs the int 0 or 1");
    int overflow = 0;
    // Values beyond long set overflow instead of raising, so 2**100 gets the same ValueError as 2
    // does.
    const long number = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || (number != 0 && number != 1))
        ThrowValueError("direction", "needs 0 or 1, not " + Repr(object));
    return static_cast<std::uint8_t>(number);
}

// The engine named, or the active one for None.
const qel::TEngine& ReadEngine(py::handle object) {
    if (object.is_none()) return qel::ActiveEngine();
    if (!py::isinstance<py::str>(object))
        ThrowTypeError("engine", "needs an engine's name (str) or None, not " + TypeName(object));
    const std::string name = object.cast<std::string>();
    const qel::TEngine* engine = qel::FindEngine(name);
    if (engine == nullptr)
        ThrowValueError("engine", "no engine is named " + Repr(object) +
                                      "; the engines: " + qel::EngineNameList());
    // A known engine that this CPU cannot run is refused here, because CipherBlocks aborts the
    // process for such an engine.
    if (!qel::EngineSupported(*engine))
        ThrowValueError("engine",
                        name + " does not run here: " + qel::EngineUnsupportedReason(*engine));
    return *engine;
}

// Blocks in their byte form through CipherBlocks on the engine, a chunk at a
// time through a buffer on the stack, which ends zeroed. Output may be Input
// itself: each chunk is read whole before it is written back.
void CipherByteBlocks(const qel::TEngine& engine, const std::uint8_t* input, std::size_t blocks,
                      const qel::TBlock128& key, const qel::TBlock128& vector,
                      std::uint8_t direction, std::uint8_t* output) {
    // 256 blocks of 16 bytes make the stack buffer 4 KiB. A batch of 600 blocks runs as 256, 256
    // and 88.
    constexpr std::size_t kChunkBlocks = 256;  // 4 KiB
    TWiped<std::array<qel::TBlock128, kChunkBlocks>> chunk;
    for (std::size_t done = 0; done < blocks;) {
        const std::size_t count = std::min(kChunkBlocks, blocks - done);
        // All of a chunk's input is copied before any of its output is written, so output equal to
        // input is read before it is overwritten.
        for (std::size_t i = 0; i < count; ++i)
            qel::BlockFromBytes(input + (done + i) * kBlockBytes, chunk.Value[i]);
        const std::span<qel::TBlock128> part(chunk.Value.data(), count);
        // The chunk is both Messages and Out, which CipherBlocks allows.
        qel::CipherBlocks(engine, part, key, vector, part, direction);
        for (std::size_t i = 0; i < count; ++i)
            qel::BlockToBytes(chunk.Value[i], output + (done + i) * kBlockBytes);
        done += count;
    }
}

py::bytes CipherBlockBytes(py::handle block, py::handle key, py::handle vector,
                           py::handle direction) {
    // Every argument is read and checked before CipherBlock runs, direction last. The four wiped
    // blocks clear on every exit, including a raise from a later argument.
    TWipedBlock message, key_block, vector_block, out;
    ReadBlock(block, "block", message.Value);
    ReadBlock(key, "key", key_block.Value);
    ReadBlock(vector, "vector", vector_block.Value);
    qel::CipherBlock(message.Value, key_block.Value, vector_block.Value, out.Value,
                     ReadDirection(direction));
    return BlockBytes(out.Value);
}

py::object CipherBlocksBytes(py::handle blocks, py::handle key, py::handle vector,
                             py::handle direction, py::handle engine_name, py::handle out) {
    TByteBuffer input(blocks, "blocks", TAccess::Read);
    // 40 bytes raise ValueError, 32 give a count of 2, and 0 bytes give 0 and an empty result.
    if (input.Size() % kBlockBytes != 0)
        ThrowValueError("blocks", "holds " + std::to_string(input.Size()) +
                                      " bytes, not a whole number of 16-byte blocks");
    const std::size_t count = input.Size() / kBlockBytes;
    TWipedBlock key_block, vector_block;
    ReadBlock(key, "key", key_block.Value);
    ReadBlock(vector, "vector", vector_block.Value);
    const std::uint8_t direction_flag = ReadDirection(direction);
    // The key, vector, direction and engine are all checked before any output is made or written,
    // so a refusal leaves out untouched.
    const qel::TEngine& engine = ReadEngine(engine_name);

    std::optional<TByteBuffer> target;
    py::object result;
    std::uint8_t* output = nullptr;
    // Without out, a new uint8 array of shape (count, 16) receives the result and is returned.
    if (out.is_none()) {
        py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(count), py::ssize_t(16)});
        output = array.mutable_data();
        result = std::move(array);
    } else {
        // The view is taken only when out is given. It is held until return, past the work done
        // without the GIL.
        target.emplace(out, "out", TAccess::Write);
        if (target->Size() != input.Size())
            ThrowValueError("out", "holds " + std::to_string(target->Size()) +
                                       " bytes, and blocks " + std::to_string(input.Size()));
        const auto* in_begin = input.Data();
        const auto* out_begin = target->Data();
        // Output must be the same memory as the input or lie apart from it. With partial overlap,
        // a chunk's output could overwrite input that a later chunk has not yet read.
        const bool same = in_begin == out_begin;
        // Two ranges are apart when one ends at or before the other begins: input at bytes 0..32
        // and output at 32..64 are apart.
        const bool apart =
            out_begin + target->Size() <= in_begin || in_begin + input.Size() <= out_begin;
        if (!same && !apart)
            ThrowValueError("out", "overlaps blocks in part: pass blocks itself or a buffer apart");
        output = target->Data();
        // The caller's own out object is returned, with a new reference.
        result = py::reinterpret_borrow<py::object>(out);
    }
    {
        // The GIL is released only for the cipher work, which touches no Python object. The views
        // held by input and target keep both memories in place meanwhile.
        py::gil_scoped_release unlocked;
        CipherByteBlocks(engine, input.Data(), count, key_block.Value, vector_block.Value,
                         direction_flag, output);
    }
    return result;
}

py::bytes InverseKeyBytes(py::handle key) {
    TWipedBlock key_block, inverse;
    ReadBlock(key, "key", key_block.Value);
    // InverseKey writes nothing when it fails, and the wiped inverse is zeroed anyway when it
    // leaves scope.
    if (!qel::InverseKey(key_block.Value, inverse.Value))
        ThrowValueError("key",
                        "has no inverse (the keys 0, 2**127 - 1, 2**127 and 2**128 - 1 "
                        "have none)");
    return BlockBytes(inverse.Value);
}

py::list EngineRows() {
    py::list rows;
    for (const qel::TEngine& engine : qel::Engines())
        rows.append(py::make_tuple(engine.Name, engine.ConstantTime, qel::EngineSupported(engine)));
    return rows;
}

// This is the first row this CPU runs. The active engine is returned only when no row is
// supported.
std::string DefaultEngine() {
    for (const qel::TEngine& engine : qel::Engines())
        if (qel::EngineSupported(engine)) return engine.Name;
    return qel::ActiveEngine().Name;
}

// Word w of a block holds bits 16w to 16w + 15 of its number: the low 64 bits
// are words 0-3, the high 64 bits words 4-7.
constexpr int kWordsPerHalf = 4;

py::bytes BlockFromInt(py::handle n) {
    const py::int_ value = ReadInt(n, "n", "needs an int");
    const py::int_ limit = py::int_(1) << py::int_(128);
    // The range is checked on the Python int itself, so 2**128 or -1 raise ValueError rather than
    // losing bits in the conversion below.
    if (value < py::int_(0) || value >= limit)
        ThrowValueError("n", "needs 0 <= n < 2**128, not " + Repr(value));
    const py::int_ high_part = value >> py::int_(64);
    TWipedHalves halves;
    // PyLong_AsUnsignedLongLongMask keeps the low 64 bits, so the value gives the low half and the
    // value shifted by 64 gives the high half. For n = 2**64 + 5 the halves are 5 and 1.
    halves.Value = {PyLong_AsUnsignedLongLongMask(value.ptr()),
                    PyLong_AsUnsignedLongLongMask(high_part.ptr())};
    TWipedBlock block;
    // Word w takes 16 bits of half w / 4 at shift 16 * (w % 4): word 5 is bits 16-31 of the high
    // half, bits 80-95 of n.
    for (int word = 0; word < 8; ++word)
        block.Value.Words[word] = static_cast<std::uint16_t>(halves.Value[word / kWordsPerHalf] >>
                                                             (16 * (word % kWordsPerHalf)));
    return BlockBytes(block.Value);
}

py::int_ BlockToInt(py::handle b) {
    TWipedBlock block;
    ReadBlock(b, "b", block.Value);
    TWipedHalves halves;
    // The halves start zeroed, so OR-ing each word in at its shift rebuilds both 64-bit halves
    // exactly, the inverse of BlockFromInt.
    for (int word = 0; word < 8; ++word)
        halves.Value[word / kWordsPerHalf] |=
            static_cast<unsigned long long>(block.Value.Words[word])
            << (16 * (word % kWordsPerHalf));
    // Python ints carry the result, so high * 2**64 + low never overflows.
    return (py::int_(halves.Value[1]) << py::int_(64)) | py::int_(halves.Value[0]);
}

void Wipe(py::handle buffer) {
    // A bytes object is caught first, because its buffer is read-only and the general refusal
    // below would not say why.
    if (PyBytes_Check(buffer.ptr()))
        ThrowTypeError("buffer",
                       "a bytes object cannot be wiped (it is immutable): keep "
                       "secrets in a bytearray or a numpy array");
    if (!PyObject_CheckBuffer(buffer.ptr()))
        ThrowTypeError("buffer", "needs a writable buffer, not " + TypeName(buffer));
    Py_buffer view{};
    // PyBUF_WRITABLE makes read-only exporters refuse. PyBUF_STRIDES lets a strided view be
    // obtained, so that it can be reported as not contiguous rather than as unwritable.
    if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE | PyBUF_STRIDES) != 0) {
        PyErr_Clear();
        ThrowTypeError("buffer", "is read-only or cannot be written as one block of memory");
    }
    // 'A' accepts C or Fortran order, each one run of view.len bytes. The view is released before
    // the error is thrown.
    const bool contiguous = PyBuffer_IsContiguous(&view, 'A') != 0;
    if (contiguous) qel::SecureZero(view.buf, static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    if (!contiguous) ThrowValueError("buffer", "is not contiguous");
}

}  // namespace

PYBIND11_MODULE(_qel, module) {
    // Each docstring opens with the signature in Python's own terms.
    py::options options;
    // This keeps pybind11 from adding its own signature line, so the one at the head of each
    // docstring is the only signature shown.
    options.disable_function_signatures();
    module.doc() = "The QEL block cipher; use it through the package qel.";
    // The version comes from the same macro the C++ library is built with.
    module.attr("__version__") = QEL_VERSION_STRING;
    module.def("cipher_block", &CipherBlockBytes, py::arg("block"), py::arg("key"),
               py::arg("vector"), py::arg("direction"),
               "cipher_block(block, key, vector, direction) -> bytes\n\n"
               "The block operation on one block on the active engine: block, key and vector\n"
               "each 16 bytes (bytes-like, the number little-endian), direction 1 or 0.\n"
               "Direction 0 under inverse_key(key) undoes direction 1 under key.");
    module.def("cipher_blocks", &CipherBlocksBytes, py::arg("blocks"), py::arg("key"),
               py::arg("vector"), py::arg("direction"), py::arg("engine"), py::arg("out"),
               "cipher_blocks(blocks, key, vector, direction, engine, out)\n\n"
               "What qel.cipher_blocks calls, with every argument given.");
    module.def("inverse_key", &InverseKeyBytes, py::arg("key"),
               "inverse_key(key) -> bytes\n\n"
               "The key whose direction 0 undoes direction 1 under key, and the other way\n"
               "round; ValueError for the four keys without one (0, 2**127 - 1, 2**127,\n"
               "2**128 - 1).");
    module.def("engines", &EngineRows,
               "engines()\n\nWhat qel.engines makes its rows of: (name, constant_time, "
               "supported) tuples.");
    module.def("default_engine", &DefaultEngine,
               "default_engine() -> str\n\n"
               "The engine the library chooses here: the first row of engines() this CPU runs.");
    module.def(
        "active_engine", [] { return std::string(qel::ActiveEngine().Name); },
        "active_engine() -> str\n\n"
        "The engine cipher_block and cipher_blocks use without engine=: the one\n"
        "QEL_ENGINE names when it names one this CPU runs, otherwise the default.");
    module.def("engine_environment_error", &qel::EngineEnvironmentError,
               "engine_environment_error() -> str\n\n"
               "Empty, or what is wrong with QEL_ENGINE (unknown, or not run by this CPU).");
    module.def("block_from_int", &BlockFromInt, py::arg("n"),
               "block_from_int(n) -> bytes\n\n"
               "The 16-byte form of the block whose number is n, 0 <= n < 2**128.");
    module.def("block_to_int", &BlockToInt, py::arg("b"),
               "block_to_int(b) -> int\n\n"
               "The number of the block whose 16-byte form is b.");
    module.def("wipe", &Wipe, py::arg("buffer"),
               "wipe(buffer) -> None\n\n"
               "Zeroes a writable contiguous buffer (bytearray, numpy array, writable\n"
               "memoryview) through stores the compiler keeps. A bytes object cannot be\n"
               "wiped: it is immutable, so keep secrets in a bytearray or an array.");
}
