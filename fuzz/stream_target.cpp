// The stream's reads against a plain model of the file. Input: a count
// byte k, k operation bytes, then the file. Each operation byte picks a
// read by its low two bits (a byte, a block, a window with an advance) and
// its size by the rest.
#include <algorithm>
#include <vector>

#include "pcx/pcxstrm.h"
#include "support.h"
#include "targets.h"

namespace kamfuzz {

int fuzzStream(const uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::size_t count = in.byte();
    std::vector<uint8_t> ops;
    for (std::size_t i = 0; i < count && in.restSize() > 0; ++i) ops.push_back(in.byte());
    const uint8_t* file = in.rest();
    const std::size_t fileSize = in.restSize();

    MemoryFile memory(file, fileSize);
    kam::PcxStream stream(memory.file());
    std::size_t pos = 0;  // bytes delivered so far
    bool pastEnd = false;
    auto expected = [&](std::size_t at) -> uint8_t { return at < fileSize ? file[at] : 0; };
    std::vector<uint8_t> block;
    for (const uint8_t op : ops) {
        const int amount = op >> 2;
        switch (op & 3) {
            case 0:
            case 1: {
                const uint8_t b = stream.getByte();
                FUZZ_CHECK(b == expected(pos));
                pastEnd |= pos >= fileSize;
                ++pos;
                break;
            }
            case 2: {
                // Blocks from -60 to 2000 bytes, across buffer ends.
                const int n = amount * 33 - 60;
                block.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, 0xA5);
                stream.read(block.data(), n);
                for (int i = 0; i < n; ++i)
                    FUZZ_CHECK(block[static_cast<std::size_t>(i)] == expected(pos + i));
                FUZZ_CHECK(block.back() == 0xA5);  // nothing written past n
                if (n > 0) {
                    pastEnd |= pos + static_cast<std::size_t>(n) > fileSize;
                    pos += static_cast<std::size_t>(n);
                }
                break;
            }
            default: {
                int available = -1;
                const uint8_t* window = stream.window(available);
                FUZZ_CHECK(available >= 0 && available <= kam::PcxStream::kBufferSize);
                FUZZ_CHECK(static_cast<std::size_t>(available) <= (pos < fileSize ? fileSize - pos : 0));
                FUZZ_CHECK(pos >= fileSize || available > 0);
                for (int i = 0; i < available; ++i) FUZZ_CHECK(window[i] == expected(pos + i));
                const int n = std::min(available, amount * 17);
                stream.advance(n);
                pos += static_cast<std::size_t>(n);
                break;
            }
        }
        FUZZ_CHECK(stream.ranOut() == pastEnd);
        FUZZ_CHECK(stream.readErrno() == 0);
    }
    return 0;
}

}  // namespace kamfuzz
