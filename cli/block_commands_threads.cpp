// SPDX-License-Identifier: MIT
// The streaming path on several threads: a reader cuts the inputs into
// pieces of at most 1 MiB, workers cipher them, and this thread writes their
// results in input order, so that the output and every fault are those of
// the one-thread path. At most 2 x threads pieces are in flight.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "block_commands_stream.hpp"
#include "output.hpp"

namespace qel_cli {
namespace {

constexpr std::size_t kPieceBytes = std::size_t(1) << 20;
// So that the results of a piece take at most 1 MiB too.
constexpr std::size_t kPieceLines = kPieceBytes / (qel::kBlockTextSize + 1);

struct Slot {
    std::vector<char> input;
    Piece piece;
    std::string results;
    PieceOutcome outcome;
    bool ciphered = false;
};

class StringSink final : public PieceSink {
public:
    explicit StringSink(std::string& text) : text_(text) {}
    void Take(std::string_view results) override { text_.append(results); }

private:
    std::string& text_;
};

// Threads started with the stop signals blocked, so that only the writer,
// which catches them, sees them.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t stops;
        ::sigemptyset(&stops);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&stops, s);
        ::pthread_sigmask(SIG_BLOCK, &stops, &previous_);
    }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

class Pipeline {
public:
    explicit Pipeline(const StreamJob& job)
        : job_(job), slots_(2 * std::size_t(job.threads)), wake_(::eventfd(0, EFD_CLOEXEC)) {
        if (wake_ < 0)
            Fail(kExitFailure, std::string("cannot start threads: ") + std::strerror(errno));
        for (Slot& slot : slots_) {
            slot.input.resize(kPieceBytes);
            slot.results.reserve(kPieceBytes);
        }
        const SignalsBlocked blocked;
        try {
            threads_.emplace_back([this] { Read(); });
            for (unsigned t = 0; t < job.threads; ++t) threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error& error) {
            Stop();
            Fail(kExitFailure, std::string("cannot start threads: ") + error.what());
        }
    }

    ~Pipeline() { Stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Writes the results in order; throws at the first fault, as the
    // one-thread path does.
    void WriteInOrder() {
        long lines = 0;  // of the current input, before the piece
        for (std::size_t next = 0;; ++next) {
            Slot& slot = slots_[next % slots_.size()];
            {
                std::unique_lock lock(mutex_);
                while (!(next < read_ && slot.ciphered) && !(reading_done_ && next == read_)) {
                    // Nothing to write now: what is there goes out, and a stop
                    // signal is seen within the wait's bound.
                    lock.unlock();
                    StopIfRequested();
                    FlushOut();
                    lock.lock();
                    if (next < read_ && slot.ciphered) break;
                    writer_wait_.wait_for(lock, std::chrono::milliseconds(50));
                }
                if (reading_done_ && next == read_) break;
            }
            const Piece& piece = slot.piece;
            if (piece.starts_input) lines = 0;
            WriteOut(slot.results);
            StopIfRequested();
            if (slot.outcome.bad_line != 0) {
                WriteBeforeReport();
                Fail(kExitFailure, "line " + std::to_string(lines + slot.outcome.bad_line) +
                                       " of " + InputName(job_, piece.input) + ": " +
                                       slot.outcome.fault);
            }
            lines += slot.outcome.lines;
            if (piece.fault != PieceFault::None) {
                WriteBeforeReport();
                Fail(kExitFailure,
                     PieceFaultMessage(job_, piece, lines + 1, piece.offset + piece.text.size()));
            }
            {
                const std::lock_guard lock(mutex_);
                slot.ciphered = false;
                written_ = next + 1;
            }
            reader_wait_.notify_one();
        }
        FlushOut();
    }

private:
    void Stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
        reader_wait_.notify_all();
        worker_wait_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        if (wake_ >= 0) ::close(wake_);
        wake_ = -1;
    }

    void Read() {
        PieceReader reader(job_.inputs, job_.format, kPieceBytes, kPieceLines, wake_);
        for (std::size_t next = 0;; ++next) {
            {
                std::unique_lock lock(mutex_);
                reader_wait_.wait(lock,
                                  [&] { return stopping_ || next - written_ < slots_.size(); });
                // The next input is opened only once the writer is done with
                // the ones before, as on one thread: after a fault in them it
                // is never opened (a FIFO's open would wait for a writer).
                if (next > 0 && reader.BetweenInputs())
                    reader_wait_.wait(lock, [&] { return stopping_ || written_ == next; });
                if (stopping_) return;
            }
            Piece piece;
            const bool more = reader.Next(piece, true);
            Slot& slot = slots_[next % slots_.size()];
            if (more) {
                if (!piece.text.empty())
                    std::memcpy(slot.input.data(), piece.text.data(), piece.text.size());
                slot.piece = piece;
                slot.piece.text = std::string_view(slot.input.data(), piece.text.size());
            }
            {
                const std::lock_guard lock(mutex_);
                if (!more || piece.fault != PieceFault::None) reading_done_ = true;
                if (more) read_ = next + 1;
            }
            worker_wait_.notify_one();
            writer_wait_.notify_one();
            if (!more || piece.fault != PieceFault::None) return;
        }
    }

    void Work() {
        for (;;) {
            std::size_t mine;
            {
                std::unique_lock lock(mutex_);
                worker_wait_.wait(lock, [&] { return stopping_ || taken_ < read_; });
                if (stopping_) return;
                mine = taken_++;
            }
            Slot& slot = slots_[mine % slots_.size()];
            slot.results.clear();
            StringSink sink(slot.results);
            CipherPiece(job_, slot.piece.text, sink, slot.outcome);
            {
                const std::lock_guard lock(mutex_);
                slot.ciphered = true;
            }
            writer_wait_.notify_one();
        }
    }

    const StreamJob& job_;
    std::vector<Slot> slots_;
    int wake_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable reader_wait_, worker_wait_, writer_wait_;
    // Pieces counted from 0: read_ read, taken_ given to a worker, written_
    // written; read_ - written_ <= slots_.size().
    std::size_t read_ = 0, taken_ = 0, written_ = 0;
    bool reading_done_ = false, stopping_ = false;
};

}  // namespace

void CipherStreamsOnThreads(const StreamJob& job) {
    Pipeline pipeline(job);
    pipeline.WriteInOrder();
}

}  // namespace qel_cli
