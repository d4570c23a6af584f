#include "pcx/readahead.h"

#include "platform/interrupts.h"

#include <algorithm>
#include <system_error>
#include <utility>

#if defined(__SSE2__) && !defined(KAM_PORTABLE)
#include <emmintrin.h>
#endif

namespace kam {

namespace {

constexpr int kBatches = 4;         // one in use, one filling, two ready to hand over
constexpr int kMaxBatchLines = 64;  // a batch is handed over with one wake-up
// Below two full batches the thread would barely start before the end.
constexpr int kMinBatchesWorthwhile = 2;

// A batch takes tens of microseconds to decode or to use, less than waking a
// sleeping thread may take; so each side first spins for about that long
// before it sleeps.
constexpr int kSpins = 4096;

void relax() {
#if defined(__SSE2__) && !defined(KAM_PORTABLE)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Waits until done() holds: spinning first, then on `wake`.
template <typename Done>
void await(std::mutex& mutex, std::condition_variable& wake, Done done) {
    for (int i = 0; i < kSpins; ++i) {
        if (done()) return;
        relax();
    }
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, done);
}

}  // namespace

std::unique_ptr<ReadAhead> ReadAhead::start(PcxReader& reader, When when) {
    const std::size_t lineSize = std::max<std::size_t>(reader.line().data.size(), 1);
    const auto fit = static_cast<int>(
        std::min<std::size_t>(kReadAheadBytes / kBatches / lineSize, kMaxBatchLines));
    const int linesPerBatch = std::max(fit, 1);
    if (when == When::worthwhile) {
        if (std::thread::hardware_concurrency() < 2) return nullptr;
        if (reader.layout().height < kMinBatchesWorthwhile * linesPerBatch) return nullptr;
    }
    std::unique_ptr<ReadAhead> ahead(new ReadAhead(reader, linesPerBatch));
    try {
        ahead->thread_ = std::thread(&ReadAhead::produce, ahead.get());
    } catch (const std::system_error&) {
        return nullptr;  // no thread to be had: the caller decodes itself
    }
    return ahead;
}

ReadAhead::ReadAhead(PcxReader& reader, int linesPerBatch)
    : reader_(reader), linesPerBatch_(linesPerBatch), batches_(kBatches) {
    // Every line bitmap is made here, before the thread starts, so that the
    // thread never allocates.
    for (Batch& batch : batches_)
        batch.lines.assign(static_cast<std::size_t>(linesPerBatch), reader.line());
}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    freed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReadAhead::produce() {
    // Interrupts of the emulated PC belong to the main thread alone.
    pc::blockInterruptSignalInThisThread();
    const int height = reader_.layout().height;
    int done = 0;
    for (std::size_t b = 0; done < height; b = (b + 1) % batches_.size()) {
        Batch& batch = batches_[b];
        await(mutex_, freed_, [&] { return stop_.load() || !batch.ready.load(); });
        if (stop_) break;
        // The batch is this side's until it is marked ready.
        const int n = std::min(linesPerBatch_, height - done);
        batch.count = 0;
        batch.failed = false;
        while (batch.count < n) {
            if (!reader_.nextLine(&batch.error)) {
                batch.failed = true;
                break;
            }
            // Lines change hands, not bytes: the reader decodes the next one
            // into the bitmap the batch held before.
            std::swap(reader_.line(), batch.lines[static_cast<std::size_t>(batch.count)]);
            ++batch.count;
        }
        done += batch.count;
        hand(batch, true, filled_);
        if (batch.failed) break;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    filled_.notify_one();
}

void ReadAhead::hand(Batch& batch, bool ready, std::condition_variable& wake) {
    {
        // Under the mutex, so that a side about to sleep cannot miss it.
        const std::lock_guard<std::mutex> lock(mutex_);
        batch.ready = ready;
    }
    wake.notify_one();
}

Bitmap* ReadAhead::next(Error* error) {
    for (;;) {
        Batch& batch = batches_[current_];
        if (!holding_) {
            await(mutex_, filled_, [&] { return batch.ready.load() || finished_.load(); });
            if (!batch.ready) {
                // More lines asked for than the picture has.
                fail(error, ErrorCode::truncated, reader_.name(), 0, given_,
                     reader_.layout().height);
                return nullptr;
            }
            holding_ = true;
            used_ = 0;
        }
        if (used_ < batch.count) {
            ++given_;
            return &batch.lines[static_cast<std::size_t>(used_++)];
        }
        if (batch.failed) {
            if (error) *error = batch.error;
            return nullptr;
        }
        // Used up: back to the decoding side.
        hand(batch, false, freed_);
        holding_ = false;
        current_ = (current_ + 1) % batches_.size();
    }
}

}  // namespace kam
