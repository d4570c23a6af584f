#include "pcx/readahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/cores.h"
#include "platform/interrupts.h"

namespace kam {

namespace {

constexpr int kBatches = 4;
// The caller is woken when this many batches are ready for it (or the
// picture has ended): it works through them while the thread fills the
// last, so neither waits for the other, and each wake-up serves three
// batches.
constexpr int kWakeAt = kBatches - 1;
constexpr std::size_t kBatchBytes = kReadAheadBytes / kBatches;
// Narrow lines are cheap to decode: a batch of more gains nothing and costs
// a bitmap each.
constexpr int kMaxBatchLines = 256;
// Below two full batches the thread would barely start before the end.
constexpr int kMinBatchesWorthwhile = 2;

}  // namespace

std::unique_ptr<ReadAhead> ReadAhead::start(PcxReader& reader, When when, Prepare prepare) {
    const std::size_t lineSize = std::max<std::size_t>(reader.line().data.size(), 1);
    const auto fit =
        static_cast<int>(std::min<std::size_t>(kBatchBytes / lineSize, kMaxBatchLines));
    const int linesPerBatch = std::max(fit, 1);
    if (when == When::worthwhile) {
        if (reader.layout().height < kMinBatchesWorthwhile * linesPerBatch) return nullptr;
        if (usableCores() < 2) return nullptr;
    }
    std::unique_ptr<ReadAhead> ahead(new ReadAhead(reader, linesPerBatch, std::move(prepare)));
    try {
        ahead->thread_ = std::thread(&ReadAhead::produce, ahead.get());
    } catch (const std::system_error&) {
        return nullptr;  // no thread to be had: the caller decodes itself
    }
    return ahead;
}

ReadAhead::ReadAhead(PcxReader& reader, int linesPerBatch, Prepare prepare)
    : reader_(reader),
      prepare_(std::move(prepare)),
      linesPerBatch_(linesPerBatch),
      batches_(kBatches) {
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
    freed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ReadAhead::produce() {
    // Interrupts of the emulated PC belong to the main thread alone.
    pc::blockInterruptSignalInThisThread();
    const int height = reader_.layout().height;
    int done = 0;
    for (long long b = 0; done < height; ++b) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_ && produced_ - released_ == kBatches) {
                threadWaiting_ = true;
                freed_.wait(lock);
                threadWaiting_ = false;
            }
            if (stop_) break;
        }
        // The batch is this side's until it is counted in produced_.
        Batch& batch = batches_[static_cast<std::size_t>(b % kBatches)];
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
            Bitmap& line = batch.lines[static_cast<std::size_t>(batch.count)];
            std::swap(reader_.line(), line);
            if (prepare_) prepare_(line, done + batch.count);
            ++batch.count;
        }
        done += batch.count;
        const bool last = batch.failed || done == height;
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++produced_;
            wake = callerWaiting_ && (produced_ - taken_ >= kWakeAt || last);
        }
        if (wake) filled_.notify_one();
        if (batch.failed) break;
    }
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        wake = callerWaiting_;
    }
    if (wake) filled_.notify_one();
}

Bitmap* ReadAhead::next(Error* error) {
    for (;;) {
        if (!held_) {
            std::unique_lock<std::mutex> lock(mutex_);
            while (taken_ == produced_ && !finished_) {
                callerWaiting_ = true;
                filled_.wait(lock);
                callerWaiting_ = false;
            }
            if (taken_ == produced_) {
                // More lines asked for than the picture has.
                lock.unlock();
                fail(error, ErrorCode::truncated, reader_.name(), 0, given_,
                     reader_.layout().height);
                return nullptr;
            }
            held_ = &batches_[static_cast<std::size_t>(taken_ % kBatches)];
            ++taken_;
            used_ = 0;
        }
        if (used_ < held_->count) {
            ++given_;
            return &held_->lines[static_cast<std::size_t>(used_++)];
        }
        if (held_->failed) {
            if (error) *error = held_->error;
            return nullptr;
        }
        // Used up: back to the decoding side.
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++released_;
            wake = threadWaiting_;
        }
        if (wake) freed_.notify_one();
        held_ = nullptr;
    }
}

}  // namespace kam
