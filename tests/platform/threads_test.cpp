// The picture decoding thread never takes an interrupt: it blocks the
// interrupt signal, whatever the main thread's mask when it starts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "pcx/pcxreader.h"
#include "pcx/readahead.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "support/fixtures.h"

namespace {

// The blocked-signal set of every thread but the main one, from /proc.
std::vector<unsigned long long> otherThreadsBlocked() {
    std::vector<unsigned long long> masks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        if (entry.path().filename() == std::to_string(getpid())) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            masks.push_back(std::stoull(line.substr(7), nullptr, 16));
        }
    }
    return masks;
}

TEST(Threads, DecodingThreadBlocksTheInterruptSignal) {
    kamtest::ScratchDir dir;
    kamtest::writeFile(dir / "tall.pcx", kamtest::pcxFile(kamtest::randomPicture(64, 4096, 5)));
    kam::PcxReader reader;
    kam::Error error;
    ASSERT_EQ(reader.open((dir / "tall.pcx").string(), &error), 1);
    ASSERT_EQ(reader.begin(&error), 1);
    kam::pc::setAsynchronousDelivery(true);
    std::unique_ptr<kam::ReadAhead> ahead =
        kam::ReadAhead::start(reader, kam::ReadAhead::When::always);
    ASSERT_NE(ahead, nullptr);
    // The thread fills its batches and waits: it is alive now.
    ASSERT_NE(ahead->next(&error), nullptr);
    const auto masks = otherThreadsBlocked();
    ASSERT_FALSE(masks.empty());
    const unsigned long long bit = 1ull << (kam::pc::interruptSignal() - 1);
    for (unsigned long long mask : masks) EXPECT_NE(mask & bit, 0u);
    kam::pc::injectTicks(5);  // interrupts meanwhile reach the main thread only
    for (int y = 1; y < reader.layout().height; ++y) ASSERT_NE(ahead->next(&error), nullptr);
    ahead.reset();
    kam::pc::setAsynchronousDelivery(false);
}

}  // namespace
