// Decoding a PCX picture ahead of its use. A thread of its own decodes the
// scan lines of a PcxReader into a ring of a few batches of line bitmaps, and
// does there whatever else the caller asks of each line first (`prepare`),
// while the caller works on the lines before: on a machine with a core to
// spare, the run-length decoding overlaps with the rest of the per-line work.
// The lines come out in order and exactly as PcxReader::nextLine (and
// `prepare`) gives them, failures included: a source that fails at line k
// gives lines 0 to k - 1, then the same reason.
//
// Neither side spins. A side with nothing to do sleeps until the other wakes
// it, and the caller is woken only when most of the ring is ready (or the
// picture has ended), so that each wake-up pays for several batches.
//
// Memory stays flat in the picture's size: the ring holds at most
// kReadAheadBytes of lines whatever the picture, and at least one line per
// batch.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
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
    // Work done on each decoded line on the decoding thread, y counted from
    // 0 at the top. It must not touch anything the caller uses meanwhile.
    using Prepare = std::function<void(Bitmap& line, int y)>;

    // Starts decoding the reader's lines (after reader.begin()). Returns
    // null when no thread can be started and, unless `when` is always, when
    // the picture is too small to gain from it or the process can use a
    // single core (usableCores); the caller then reads the lines itself.
    // Until the ReadAhead is destroyed, only it uses the reader.
    static std::unique_ptr<ReadAhead> start(PcxReader& reader, When when = When::worthwhile,
                                            Prepare prepare = {});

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
    };

    ReadAhead(PcxReader& reader, int linesPerBatch, Prepare prepare);
    void produce();

    PcxReader& reader_;
    const Prepare prepare_;
    const int linesPerBatch_;
    std::vector<Batch> batches_;  // batch b of the picture is batches_[b % size]

    // The caller's side alone.
    int given_ = 0;          // lines handed out
    Batch* held_ = nullptr;  // the batch being handed out, if any
    int used_ = 0;           // its lines handed out

    // Shared, under mutex_. The batches from released_ to produced_ - 1 are
    // the caller's (taken_ of them taken), the rest the thread's to fill.
    std::mutex mutex_;
    std::condition_variable filled_;  // the caller waits on it
    std::condition_variable freed_;   // the thread waits on it
    long long produced_ = 0;          // batches filled
    long long taken_ = 0;             // batches the caller has taken
    long long released_ = 0;          // batches handed back
    bool callerWaiting_ = false;
    bool threadWaiting_ = false;
    bool stop_ = false;      // the caller is done: the thread is to end
    bool finished_ = false;  // the thread has ended
    std::thread thread_;
};

}  // namespace kam
