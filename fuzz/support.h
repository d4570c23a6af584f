// Helpers shared by the fuzz targets: a scratch folder for the file
// interfaces, files in memory for the stream, and the option bytes at the
// front of an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kamfuzz {

// Stops the run with a message: the code under test broke its promise.
[[noreturn]] void checkFailed(const char* what, const char* file, int line);
#define FUZZ_CHECK(cond) \
    ((cond) ? (void)0 : ::kamfuzz::checkFailed(#cond, __FILE__, __LINE__))

// Takes option bytes off the front of an input; past its end they read 0.
class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int16_t word() {
        const uint8_t lo = byte();
        return static_cast<int16_t>(lo | byte() << 8);
    }
    // The bytes not taken yet.
    const uint8_t* rest() const { return data_ + pos_; }
    std::size_t restSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A private folder for this process, removed at exit; `name` inside it.
std::string scratchPath(const char* name);
// Writes the bytes to the file (replacing it); aborts when it cannot.
void writeFile(const std::string& path, const uint8_t* data, std::size_t size);
std::vector<uint8_t> readFile(const std::string& path);

// An input file over a copy of the bytes, read as a file would be; closes
// itself.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, std::size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::FILE* file() const { return file_; }

private:
    std::vector<uint8_t> bytes_;
    std::FILE* file_ = nullptr;
};

// Reads a 1-bit PCX file whole with the library's reader: every scan line
// decoded, its plane lines in file order. False when the reader refuses it.
struct DecodedFile {
    int width = 0, height = 0, planes = 0, lineBytes = 0;
    std::vector<uint8_t> lines;  // height x planes x lineBytes
};
bool decodeWhole(const std::string& path, DecodedFile& out);

}  // namespace kamfuzz
