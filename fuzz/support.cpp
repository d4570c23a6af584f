/*
 * Helpers behind the fuzz targets: a failed check prints its condition and aborts. Scratch files
 * share one private temporary folder, made on first use and removed at exit. MemoryFile gives a
 * FILE* over its own copy of the bytes. decodeWhole collects each line's planes through PcxReader
 * in file order.
 */
#include "support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pcx/pcxreader.h"

namespace kamfuzz {

void checkFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

namespace {

struct Scratch {
    std::string dir;
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's with a unique
        // name.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kamfuzz-XXXXXX";
        // mkdtemp rewrites its argument in place, so it needs a writable, NUL-terminated copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) checkFailed("mkdtemp", __FILE__, __LINE__);
        dir = name.data();
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a destructor at
        // exit.
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

std::string scratchPath(const char* name) {
    static Scratch scratch;
    return scratch.dir + "/" + name;
}

void writeFile(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    // An empty write skips fwrite; fclose is checked too, as buffered bytes may fail only when
    // flushed.
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    FUZZ_CHECK(std::fclose(f) == 0 && ok);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

MemoryFile::MemoryFile(const uint8_t* data, std::size_t size) : bytes_(data, data + size) {
    // fmemopen wants at least one byte of room; an empty file is a file
    // whose first read finds its end.
    if (bytes_.empty()) {
        file_ = std::fopen("/dev/null", "rb");
    } else {
        file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
    }
    FUZZ_CHECK(file_ != nullptr);
}

MemoryFile::~MemoryFile() { std::fclose(file_); }

bool decodeWhole(const std::string& path, DecodedFile& out) {
    kam::PcxReader reader;
    if (!reader.open(path, nullptr) || !reader.begin(nullptr)) return false;
    const kam::PcxLayout& layout = reader.layout();
    out.width = layout.width;
    out.height = layout.height;
    out.planes = layout.planes;
    out.lineBytes = layout.lineBytes;
    out.lines.clear();
    const std::size_t m = static_cast<std::size_t>(layout.lineBytes);
    for (int y = 0; y < layout.height; ++y) {
        if (!reader.nextLine(nullptr)) return false;
        const uint8_t* data = reader.line().data.data();
        // The line bitmap holds the file's plane 0 in its last region.
        for (int plane = 0; plane < layout.planes; ++plane) {
            // With 4 planes, file plane 0 comes from region 3 at offset 3*m and file plane 3 from
            // region 0, so out.lines holds planes 0 to 3 in order.
            const uint8_t* region = data + static_cast<std::size_t>(layout.planes - 1 - plane) * m;
            out.lines.insert(out.lines.end(), region, region + m);
        }
    }
    return true;
}

}  // namespace kamfuzz
