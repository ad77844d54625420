// SPDX-License-Identifier: MIT
// The native instruction trace of the x86 engines: a child process runs the
// block operations on the real CPU while this process single-steps it
// (ptrace) and records, for every executed instruction, its address, the
// stack pointer and the registers that form its memory address. Each call
// is compared with the first call of its kind (CipherBlock in each
// direction, CipherBlocks of 1, 2, 5 and 9 blocks in each direction,
// InverseKey): a constant-time routine executes the same instructions and
// touches the same addresses whatever the key, message and vector. Every
// input is copied into the same static slots before its call, so that equal
// addresses mean equal traces. Run as
//   qel_ct_ptrace [--calls N] [--batches N] [--block-counts N,...]
//                 OPERANDS same|differ|address|branch TARGET
// (how many calls of each kind: TPlanSize). OPERANDS is this program's own
// code as ct_ptrace_test.sh reads it from objdump: one line per function
// ("F ADDRESS NAME") and per instruction ("I ADDRESS REG...", the registers
// of its memory operands; "R ADDRESS LENGTH REG..." for a repeated string
// instruction, run to its end in one go, its start's registers recorded;
// "V ADDRESS REG..." for one with a vector index; "T ADDRESS" for a trap,
// which marks the traced calls). TARGET is an engine of the table,
// "inverse-key", "planted-lookup" (a branch-free table lookup indexed by the
// key) or "planted-branch" (a branch on the key), the last two planted here
// as the check's own counter-tests. same: every call of a kind gives the
// same trace; differ: every kind shows a difference (a variable-time engine,
// the positive control); address: every kind shows a difference in an
// address register only, its instruction addresses all the same; branch:
// every kind shows other instruction addresses. Exit status 0 when that
// holds, 1 when not, 2 on a bad argument, 77 when this CPU cannot run the
// engine, 4 when this system does not let a process trace its child.
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <qel/qel.hpp>

#include "trace_inputs.hpp"

using namespace qel;
using qel_trace::Inputs;

namespace {

// ---- What the child runs ----

enum class TOperation { Block, Blocks, Inverse, PlantedLookup, PlantedBranch };

struct TKind {
    std::string Name;
    TOperation Operation;
    std::uint8_t Direction = 0;
    std::size_t Count = 1;
};

struct TCall {
    std::size_t Kind;
    TBlock128 Key, Vector;
    std::vector<TBlock128> Messages;
};

struct TPlan {
    const TEngine* Engine = nullptr;
    std::vector<TKind> Kinds;
    std::vector<TCall> Calls;  // in the order they run, each kind's together
};

constexpr std::size_t kMaxBlocks = 9;

// How many calls of each kind: single-stepping costs about 20 us an
// instruction in a virtual machine, and the engines run 2,600 (the 512-bit
// engine's CipherBlock) to 800,000 (portable-ct's CipherBlocks of 9)
// instructions a call, so the slower engines take fewer inputs.
struct TPlanSize {
    std::size_t Calls = 32;   // CipherBlock calls a direction; InverseKey calls
    std::size_t Batches = 8;  // CipherBlocks calls a block count and direction
    std::vector<std::size_t> BlockCounts = {1, 2, 5, 9};
};

// The order the keys of the shared inputs are taken in (a random key first,
// then split value 0, 2^127 - 1, 1, ...), so that even a few calls of a
// kind set a random key against the trivial ones.
constexpr std::size_t kKeyOrder[] = {6, 0, 2, 4, 7, 1, 3, 5};
constexpr std::size_t kMessageOrder[qel_trace::kMessagesPerKey] = {3, 0, 1, 2};

// The j-th input to use: every key before any key comes back, each time
// with the next message.
const Inputs& SpreadInput(const std::vector<Inputs>& inputs, std::size_t j) {
    const std::size_t keys = std::size(kKeyOrder);
    const std::size_t key = kKeyOrder[j % keys];
    const std::size_t message = kMessageOrder[(j + j / keys) % qel_trace::kMessagesPerKey];
    return inputs[(key * qel_trace::kMessagesPerKey + message) % inputs.size()];
}

TPlan MakePlan(const TEngine* engine, std::string_view target, const TPlanSize& size) {
    const std::vector<Inputs> inputs = qel_trace::MakeInputs();
    TPlan plan;
    plan.Engine = engine;
    const auto kind = [&plan](TKind k) {
        plan.Kinds.push_back(std::move(k));
        return plan.Kinds.size() - 1;
    };
    const auto keyed = [&](std::size_t k) {
        for (std::size_t j = 0; j < size.Calls; ++j) {
            const Inputs& in = SpreadInput(inputs, j);
            plan.Calls.push_back({k, in.key, in.vector, {in.message}});
        }
    };
    if (target == "inverse-key") {
        keyed(kind({"InverseKey", TOperation::Inverse}));
        return plan;
    }
    if (target == "planted-lookup") {
        keyed(kind({"planted lookup", TOperation::PlantedLookup}));
        return plan;
    }
    if (target == "planted-branch") {
        keyed(kind({"planted branch", TOperation::PlantedBranch}));
        return plan;
    }
    for (std::uint8_t direction : {1, 0})
        keyed(kind(
            {"CipherBlock, direction " + std::to_string(direction), TOperation::Block, direction}));
    for (std::size_t count : size.BlockCounts)
        for (std::uint8_t direction : {1, 0}) {
            const std::size_t k = kind({"CipherBlocks of " + std::to_string(count) +
                                            ", direction " + std::to_string(direction),
                                        TOperation::Blocks, direction, count});
            for (std::size_t j = 0; j < size.Batches; ++j) {
                const Inputs& in = SpreadInput(inputs, j);
                const std::size_t first = std::size_t(&in - inputs.data());
                plan.Calls.push_back(
                    {k, in.key, in.vector, qel_trace::BatchMessages(inputs, first, count)});
            }
        }
    return plan;
}

// Every call's inputs and outputs at the same addresses.
struct TSlots {
    TBlock128 Key, Vector, Out;
    TBlock128 Messages[kMaxBlocks], Outs[kMaxBlocks];
};
TSlots g_slots;

// What the check itself must catch: no branch, but an address made of the
// key; and a branch on the key (the compiler cannot turn a volatile asm
// into a conditional move).
__attribute__((noinline)) void PlantedLookup(const TBlock128& key, TBlock128& out) {
    static const std::uint16_t kTable[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    out.Words[0] = kTable[key.Words[0] & 15];
}

__attribute__((noinline)) void PlantedBranch(const TBlock128& key, TBlock128& out) {
    if (key.Words[0] & 1) asm volatile("nop");
    out.Words[0] = 1;
}

void Run(const TEngine* engine, const TKind& kind) {
    TSlots& s = g_slots;
    switch (kind.Operation) {
        case TOperation::Block:
            CipherBlock(*engine, s.Messages[0], s.Key, s.Vector, s.Out, kind.Direction);
            break;
        case TOperation::Blocks:
            CipherBlocks(*engine, std::span<const TBlock128>(s.Messages, kind.Count), s.Key,
                         s.Vector, std::span<TBlock128>(s.Outs, kind.Count), kind.Direction);
            break;
        case TOperation::Inverse: InverseKey(s.Key, s.Out); break;
        case TOperation::PlantedLookup: PlantedLookup(s.Key, s.Out); break;
        case TOperation::PlantedBranch: PlantedBranch(s.Key, s.Out); break;
    }
}

// The traced region: from the trap before the call to the one after it.
__attribute__((noinline)) void TracedRun(const TEngine* engine, const TKind& kind) {
    asm volatile("int3" ::: "memory");
    Run(engine, kind);
    asm volatile("int3" ::: "memory");
}

void Load(const TCall& call) {
    g_slots = TSlots{};
    g_slots.Key = call.Key;
    g_slots.Vector = call.Vector;
    std::copy(call.Messages.begin(), call.Messages.end(), g_slots.Messages);
}

[[noreturn]] void RunChild(const TPlan& plan) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    raise(SIGSTOP);
    // Untraced first calls of every kind, which build the engine's tables.
    std::vector<bool> warm(plan.Kinds.size());
    for (const TCall& call : plan.Calls) {
        if (warm[call.Kind]) continue;
        warm[call.Kind] = true;
        Load(call);
        Run(plan.Engine, plan.Kinds[call.Kind]);
    }
    for (const TCall& call : plan.Calls) {
        Load(call);
        TracedRun(plan.Engine, plan.Kinds[call.Kind]);
    }
    _exit(0);
}

// ---- The tracer ----

// The registers PTRACE_GETREGS gives that can form an address, by the names
// objdump writes, with their index among its words.
struct TRegisterName {
    const char* Name;
    const char* Narrow;  // the name of its low 32 bits
    int Index;
};
constexpr int Index(std::size_t offset) { return int(offset / sizeof(std::uint64_t)); }
constexpr TRegisterName kRegisters[] = {
    {"rax", "eax", Index(offsetof(user_regs_struct, rax))},
    {"rbx", "ebx", Index(offsetof(user_regs_struct, rbx))},
    {"rcx", "ecx", Index(offsetof(user_regs_struct, rcx))},
    {"rdx", "edx", Index(offsetof(user_regs_struct, rdx))},
    {"rsi", "esi", Index(offsetof(user_regs_struct, rsi))},
    {"rdi", "edi", Index(offsetof(user_regs_struct, rdi))},
    {"rbp", "ebp", Index(offsetof(user_regs_struct, rbp))},
    {"rsp", "esp", Index(offsetof(user_regs_struct, rsp))},
    {"r8", "r8d", Index(offsetof(user_regs_struct, r8))},
    {"r9", "r9d", Index(offsetof(user_regs_struct, r9))},
    {"r10", "r10d", Index(offsetof(user_regs_struct, r10))},
    {"r11", "r11d", Index(offsetof(user_regs_struct, r11))},
    {"r12", "r12d", Index(offsetof(user_regs_struct, r12))},
    {"r13", "r13d", Index(offsetof(user_regs_struct, r13))},
    {"r14", "r14d", Index(offsetof(user_regs_struct, r14))},
    {"r15", "r15d", Index(offsetof(user_regs_struct, r15))},
};

int RegisterIndex(std::string_view name) {
    for (const TRegisterName& r : kRegisters)
        if (name == r.Name || name == r.Narrow) return r.Index;
    return -1;
}

const char* RegisterName(int index) {
    for (const TRegisterName& r : kRegisters)
        if (r.Index == index) return r.Name;
    return "?";
}

constexpr int kMaxAddressRegisters = 3;

struct TInstruction {
    bool Trap = false;
    bool VectorIndex = false;
    int RepeatedLength = 0;  // the length in bytes of a repeated string instruction
    int Registers = 0;
    int Register[kMaxAddressRegisters] = {};
};

struct TCode {
    std::unordered_map<std::uint64_t, TInstruction> Instructions;
    std::map<std::uint64_t, std::string> Functions;  // by start address

    std::string FunctionOf(std::uint64_t address) const {
        auto it = Functions.upper_bound(address);
        if (it == Functions.begin() || !Instructions.count(address))
            return "outside this program's code";
        --it;
        char offset[32];
        std::snprintf(offset, sizeof offset, "+0x%llx",
                      static_cast<unsigned long long>(address - it->first));
        return it->second + offset;
    }
};

bool LoadCode(const char* path, TCode& code) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "qel_ct_ptrace: cannot read %s\n", path);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream fields(line);
        std::string type, address_text;
        fields >> type >> address_text;
        char* end = nullptr;
        const std::uint64_t address = std::strtoull(address_text.c_str(), &end, 16);
        if (address_text.empty() || *end != '\0') {
            std::fprintf(stderr, "qel_ct_ptrace: %s:%d: no address\n", path, number);
            return false;
        }
        if (type == "F") {
            std::string name;
            std::getline(fields >> std::ws, name);
            code.Functions[address] = name;
            continue;
        }
        TInstruction instruction;
        instruction.Trap = type == "T";
        instruction.VectorIndex = type == "V";
        if (type == "R" && !(fields >> instruction.RepeatedLength)) {
            std::fprintf(stderr, "qel_ct_ptrace: %s:%d: no length\n", path, number);
            return false;
        }
        std::string name;
        while (fields >> name) {
            const int index = RegisterIndex(name);
            if (index < 0 || instruction.Registers == kMaxAddressRegisters) {
                std::fprintf(stderr, "qel_ct_ptrace: %s:%d: cannot read register \"%s\"\n", path,
                             number, name.c_str());
                return false;
            }
            instruction.Register[instruction.Registers++] = index;
        }
        code.Instructions[address] = instruction;
    }
    return true;
}

// One executed instruction: its address, the stack pointer (every push, pop,
// call and return addresses memory by it) and its address registers.
struct TStep {
    std::uint64_t Address = 0, Stack = 0;
    std::uint64_t Register[kMaxAddressRegisters] = {};
    friend bool operator==(const TStep&, const TStep&) = default;
};

struct TCallTrace {
    std::vector<TStep> Steps;
    std::size_t Outside = 0;      // steps outside this program's code
    std::size_t VectorIndex = 0;  // accesses by a vector index, not compared
    std::size_t MemoryOperands = 0;
};

struct TTraceError {
    std::string What;
};

std::uint64_t Word(const user_regs_struct& regs, int index) {
    std::uint64_t words[sizeof regs / sizeof(std::uint64_t)];
    std::memcpy(words, &regs, sizeof words);
    return words[index];
}

user_regs_struct Registers(pid_t child) {
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0)
        throw TTraceError{std::string("PTRACE_GETREGS: ") + std::strerror(errno)};
    return regs;
}

// Waits for the child to stop with SIGTRAP.
void WaitTrap(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        throw TTraceError{std::string("waitpid: ") + std::strerror(errno)};
    if (WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) return;
    if (WIFEXITED(status))
        throw TTraceError{"the child exited with status " + std::to_string(WEXITSTATUS(status))};
    if (WIFSIGNALED(status))
        throw TTraceError{std::string("the child died of ") + strsignal(WTERMSIG(status))};
    throw TTraceError{std::string("the child stopped by ") + strsignal(WSTOPSIG(status))};
}

void Resume(pid_t child, __ptrace_request how) {
    if (ptrace(how, child, nullptr, nullptr) != 0)
        throw TTraceError{std::string("ptrace: ") + std::strerror(errno)};
}

// Runs a repeated string instruction to its end at next, by a trap written
// there for the time it runs: single-stepped, each of its repetitions would
// be a step (a 12 KiB scrub 12,288 of them), though its start's registers
// already fix every address it touches.
void RunToNext(pid_t child, std::uint64_t next) {
    errno = 0;
    const long word = ptrace(PTRACE_PEEKTEXT, child, next, nullptr);
    if (errno != 0) throw TTraceError{std::string("PTRACE_PEEKTEXT: ") + std::strerror(errno)};
    const long trap = long((static_cast<unsigned long>(word) & ~0xFFul) | 0xCCul);
    if (ptrace(PTRACE_POKETEXT, child, next, trap) != 0)
        throw TTraceError{std::string("PTRACE_POKETEXT: ") + std::strerror(errno)};
    Resume(child, PTRACE_CONT);
    WaitTrap(child);
    if (ptrace(PTRACE_POKETEXT, child, next, word) != 0)
        throw TTraceError{std::string("PTRACE_POKETEXT: ") + std::strerror(errno)};
    user_regs_struct regs = Registers(child);
    if (regs.rip != next + 1)
        throw TTraceError{"a repeated string instruction did not end where objdump says"};
    regs.rip = next;
    if (ptrace(PTRACE_SETREGS, child, nullptr, &regs) != 0)
        throw TTraceError{std::string("PTRACE_SETREGS: ") + std::strerror(errno)};
}

// From the trap before a call to the trap after it, which is stepped over.
TCallTrace TraceCall(pid_t child, const TCode& code) {
    Resume(child, PTRACE_CONT);
    WaitTrap(child);
    user_regs_struct regs = Registers(child);
    const auto start = code.Instructions.find(regs.rip - 1);
    if (start == code.Instructions.end() || !start->second.Trap)
        throw TTraceError{"the child stopped outside a traced call"};
    TCallTrace trace;
    for (;;) {
        const auto found = code.Instructions.find(regs.rip);
        const TInstruction* instruction =
            found == code.Instructions.end() ? nullptr : &found->second;
        if (instruction != nullptr && instruction->Trap) break;
        TStep step;
        step.Address = regs.rip;
        step.Stack = regs.rsp;
        if (instruction == nullptr) {
            ++trace.Outside;
        } else {
            for (int i = 0; i < instruction->Registers; ++i)
                step.Register[i] = Word(regs, instruction->Register[i]);
            trace.MemoryOperands += instruction->Registers > 0;
            trace.VectorIndex += instruction->VectorIndex;
        }
        trace.Steps.push_back(step);
        if (instruction != nullptr && instruction->RepeatedLength > 0) {
            RunToNext(child, regs.rip + std::uint64_t(instruction->RepeatedLength));
        } else {
            Resume(child, PTRACE_SINGLESTEP);
            WaitTrap(child);
        }
        regs = Registers(child);
    }
    regs.rip += 1;
    if (ptrace(PTRACE_SETREGS, child, nullptr, &regs) != 0)
        throw TTraceError{std::string("PTRACE_SETREGS: ") + std::strerror(errno)};
    return trace;
}

// "" when the traces agree, else where they part first. addresses_agree
// becomes false when their instruction addresses part anywhere.
std::string FirstDifference(const TCallTrace& a, const TCallTrace& b, const TCode& code,
                            bool& addresses_agree) {
    const std::size_t n = std::min(a.Steps.size(), b.Steps.size());
    const auto at = [&code](std::uint64_t address) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
        return text + (" (" + code.FunctionOf(address) + ")");
    };
    for (std::size_t i = 0; i < n; ++i) {
        const TStep &x = a.Steps[i], &y = b.Steps[i];
        if (x == y) continue;
        const std::string step = "executed instruction " + std::to_string(i);
        if (x.Address != y.Address) {
            addresses_agree = false;
            return step + " is at " + at(y.Address) + ", not at " + at(x.Address);
        }
        for (std::size_t j = i; j < n && addresses_agree; ++j)
            addresses_agree = a.Steps[j].Address == b.Steps[j].Address;
        addresses_agree = addresses_agree && a.Steps.size() == b.Steps.size();
        const char* which = "rsp";
        const auto it = code.Instructions.find(x.Address);
        if (x.Stack == y.Stack && it != code.Instructions.end())
            for (int r = 0; r < it->second.Registers; ++r)
                if (x.Register[r] != y.Register[r]) {
                    which = RegisterName(it->second.Register[r]);
                    break;
                }
        return step + ", at " + at(x.Address) + ", addresses memory by another %" + which;
    }
    if (a.Steps.size() == b.Steps.size()) return "";
    addresses_agree = false;
    return "runs " + std::to_string(b.Steps.size()) + " instructions, not " +
           std::to_string(a.Steps.size());
}

// The exit status when this system does not let a process trace its child.
constexpr int kCannotTrace = 4;

int Usage() {
    std::fprintf(stderr,
                 "usage: qel_ct_ptrace [--calls N] [--batches N] [--block-counts N,...] "
                 "OPERANDS same|differ|address|branch TARGET\n");
    return 2;
}

bool ParseCount(const char* text, std::size_t& count) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < 2 || n > 1000) return false;
    count = std::size_t(n);
    return true;
}

bool ParseBlockCounts(std::string_view text, std::vector<std::size_t>& counts) {
    counts.clear();
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        const std::string item(text.substr(0, comma));
        char* end = nullptr;
        const unsigned long n = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || n < 1 || n > kMaxBlocks) return false;
        counts.push_back(n);
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    return !counts.empty();
}

}  // namespace

int main(int argc, char** argv) {
    TPlanSize size;
    int arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
        const std::string_view option = argv[arg];
        const bool ok = option == "--calls"     ? ParseCount(argv[arg + 1], size.Calls)
                        : option == "--batches" ? ParseCount(argv[arg + 1], size.Batches)
                        : option == "--block-counts"
                            ? ParseBlockCounts(argv[arg + 1], size.BlockCounts)
                            : false;
        if (!ok) {
            std::fprintf(stderr,
                         "qel_ct_ptrace: bad option %s %s (--calls and --batches take 2 to "
                         "1000, --block-counts numbers from 1 to %zu)\n",
                         argv[arg], argv[arg + 1], kMaxBlocks);
            return 2;
        }
    }
    if (argc - arg != 3) return Usage();
    const char* operands = argv[arg];
    const std::string_view expect = argv[arg + 1];
    const std::string target = argv[arg + 2];
    if (expect != "same" && expect != "differ" && expect != "address" && expect != "branch")
        return Usage();
    const TEngine* engine = nullptr;
    if (target != "inverse-key" && target != "planted-lookup" && target != "planted-branch") {
        engine = FindEngine(target);
        if (engine == nullptr) {
            std::fprintf(stderr,
                         "qel_ct_ptrace: unknown target \"%s\" (expected inverse-key, "
                         "planted-lookup, planted-branch or an engine: %s)\n",
                         target.c_str(), EngineNameList().c_str());
            return 2;
        }
        if (!EngineSupported(*engine)) {
            std::printf("%s: not run: %s\n", engine->Name,
                        EngineUnsupportedReason(*engine).c_str());
            return 77;
        }
    }
    TCode code;
    if (!LoadCode(operands, code)) return 2;
    const TPlan plan = MakePlan(engine, target, size);

    // Tracer and child on one CPU: each step hands the CPU from one to the
    // other, which costs less than a wake-up on another CPU.
    cpu_set_t one_cpu;
    CPU_ZERO(&one_cpu);
    CPU_SET(sched_getcpu(), &one_cpu);
    sched_setaffinity(0, sizeof one_cpu, &one_cpu);

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("qel_ct_ptrace: fork");
        return 1;
    }
    if (child == 0) RunChild(plan);

    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        std::printf("%s: not run: this system does not let a process trace its child\n",
                    target.c_str());
        return kCannotTrace;
    }
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_EXITKILL);

    std::vector<std::vector<TCallTrace>> traces(plan.Kinds.size());
    std::size_t steps = 0;
    try {
        for (const TCall& call : plan.Calls) {
            traces[call.Kind].push_back(TraceCall(child, code));
            steps += traces[call.Kind].back().Steps.size();
        }
        Resume(child, PTRACE_CONT);
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw TTraceError{"the child did not finish cleanly"};
    } catch (const TTraceError& error) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::fprintf(stderr, "FAIL: %s: tracing: %s\n", target.c_str(), error.What.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    bool ok = true;
    for (std::size_t k = 0; k < plan.Kinds.size(); ++k) {
        const std::vector<TCallTrace>& calls = traces[k];
        const TCallTrace& first = calls.front();
        std::size_t differing = 0, outside = 0, vector_index = 0;
        bool addresses_agree = true;
        std::string example;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            outside += calls[i].Outside;
            vector_index += calls[i].VectorIndex;
            if (i == 0) continue;
            const std::string difference = FirstDifference(first, calls[i], code, addresses_agree);
            if (!difference.empty() && differing++ == 0)
                example = "input " + std::to_string(i) + ": " + difference;
        }
        std::printf(
            "%s, %s: %zu calls, %zu instructions in the first, %zu of them addressing memory "
            "by a register; %zu differ from the first\n",
            target.c_str(), plan.Kinds[k].Name.c_str(), calls.size(), first.Steps.size(),
            first.MemoryOperands, differing);
        if (differing > 0) std::printf("  first difference, %s\n", example.c_str());
        // Code this check cannot read: another library's (none is called in
        // a constant-time engine) and accesses by a vector index.
        if (outside > 0)
            std::printf(
                "  %zu executed instructions outside this program's code, their memory "
                "operands not compared\n",
                outside);
        if (vector_index > 0)
            std::printf("  %zu memory accesses by a vector index, not compared\n", vector_index);
        if (expect == "same" && (differing > 0 || outside > 0 || vector_index > 0)) ok = false;
        if (expect == "differ" && differing == 0) ok = false;
        if (expect == "address" && (differing == 0 || !addresses_agree)) ok = false;
        if (expect == "branch" && addresses_agree) ok = false;
    }
    std::printf("%s: %zu instructions single-stepped in %.1f s\n", target.c_str(), steps, seconds);
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s: the traces are not as expected (%s)\n", target.c_str(),
                     std::string(expect).c_str());
        return 1;
    }
    return 0;
}
