// Decoding a PCX picture ahead of its use. A thread of its own decodes the
// scan lines of a PcxReader into a ring of a few batches of line bitmaps,
// while the caller works on the lines decoded before: on a machine with more
// than one core, the run-length decoding overlaps with whatever the caller
// does per line (dithering, coding, writing). The lines come out in order
// and exactly as PcxReader::nextLine gives them, failures included: a source
// that fails at line k gives lines 0 to k - 1, then the same reason.
//
// Memory stays flat in the picture's height: the ring holds at most
// kReadAheadBytes of lines whatever the picture, and at least one line per
// batch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bitmap/bitmap.h"
#include "error/error.h"
#include "pcx/pcxreader.h"

namespace kam {

inline constexpr std::size_t kReadAheadBytes = 256 * 1024;

class ReadAhead {
public:
    enum class When { worthwhile, always };

    // Starts decoding the reader's lines (after reader.begin()). Returns
    // null when no thread can be started and, unless `when` is always, when
    // the picture is too small to gain from it or the machine has a single
    // core; the caller then reads the lines itself. Until the ReadAhead is
    // destroyed, only it uses the reader.
    static std::unique_ptr<ReadAhead> start(PcxReader& reader, When when = When::worthwhile);

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Stops the decoding thread, if still running, and waits for it.
    ~ReadAhead();

    // The next scan line, valid until the following call; null with the
    // reason when the source failed before it. At most `height` calls.
    Bitmap* next(Error* error);

private:
    struct Batch {
        std::vector<Bitmap> lines;
        int count = 0;        // lines decoded into it
        bool failed = false;  // the source failed after those lines
        Error error;
        // Set when the batch is the caller's to use, cleared when handed
        // back. Written under the mutex; read without it while spinning.
        std::atomic<bool> ready{false};
    };

    ReadAhead(PcxReader& reader, int linesPerBatch);
    void produce();
    // Sets or clears a batch's flag and wakes the other side.
    void hand(Batch& batch, bool ready, std::condition_variable& wake);

    PcxReader& reader_;
    int linesPerBatch_;
    int given_ = 0;  // lines handed out
    std::vector<Batch> batches_;
    std::size_t current_ = 0;  // the batch being consumed
    int used_ = 0;             // its lines handed out
    bool holding_ = false;     // the current batch is ready and in use
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable freed_;
    std::atomic<bool> stop_{false};      // the caller is done: the thread is to end
    std::atomic<bool> finished_{false};  // the thread has ended
    std::thread thread_;
};

}  // namespace kam
