#include "streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kamtools {

namespace {

constexpr int kExitFailed = 1;
constexpr char kNullDevice[] = "/dev/null";

// The reason of the first write to standard output that failed; 0 while
// none has.
int gLostOutputErrno = 0;

// Opens /dev/null on each standard descriptor that is closed: standard
// input for writing only, standard output and error for reading only, so
// that using them fails as before. Descriptors are taken lowest first, so
// each open lands on the one closed (dup2 makes sure).
void guardStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open(kNullDevice, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened < 0 || opened == fd) continue;
        dup2(opened, fd);
        close(opened);
    }
}

}  // namespace

std::string shownName(const std::string& name) {
    return name == kStandardStream ? kStandardOutputName : name;
}

int runTool(const char* tool, int argc, char** argv, int (*body)(int, char**)) {
    guardStandardStreams();
    return finishStandardOutput(tool, body(argc, argv));
}

int flushStandardOutput(kam::Error* error) {
    kam::clearError(error);
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && !gLostOutputErrno) return 1;
    if (!gLostOutputErrno) gLostOutputErrno = errno ? errno : EIO;
    return kam::fail(error, kam::ErrorCode::writeFailed, kStandardOutputName, gLostOutputErrno);
}

int finishStandardOutput(const char* tool, int status) {
    kam::Error error;
    if (flushStandardOutput(&error) || status != 0) return status;
    std::fprintf(stderr, "%s: %s: %s\n", tool, error.file.c_str(), kam::errorText(error).c_str());
    return kExitFailed;
}

InputPicture::~InputPicture() {
    if (!spool_.empty()) unlink(spool_.c_str());
}

int InputPicture::open(const std::string& name, kam::Error* error) {
    kam::clearError(error);
    if (name != kStandardStream) {
        path_ = name;
        return 1;
    }
    spool_ = kam::makeTemporaryFile("kam-stdin", error);
    if (spool_.empty()) return 0;
    guard_.guard(spool_);
    path_ = spool_;
    std::FILE* out = std::fopen(spool_.c_str(), "wb");
    if (!out) return kam::fail(error, kam::ErrorCode::cannotCreate, spool_, errno);
    std::vector<char> block(kam::kFileBufferSize);
    int err = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, block.data(), block.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fclose(out);
            return kam::fail(error, kam::ErrorCode::readFailed, kStandardInputName, errno);
        }
        errno = 0;
        if (std::fwrite(block.data(), 1, static_cast<std::size_t>(n), out) !=
            static_cast<std::size_t>(n)) {
            err = errno ? errno : EIO;
            break;
        }
    }
    errno = 0;
    if (std::fclose(out) != 0 && !err) err = errno ? errno : EIO;
    // Where the copy went is the place that ran out: name it.
    if (err) return kam::fail(error, kam::ErrorCode::writeFailed, spool_, err);
    return 1;
}

void InputPicture::nameIn(kam::Error& error) const {
    if (!spool_.empty() && error.file == spool_) error.file = kStandardInputName;
}

int OutputPicture::open(const std::string& name, kam::Error* error) {
    kam::clearError(error);
    toStdout_ = name == kStandardStream;
    shown_ = kamtools::shownName(name);
    if (toStdout_) return 1;
    return output_.open(name, error);
}

std::FILE* OutputPicture::file() const { return toStdout_ ? stdout : output_.file(); }

int OutputPicture::commit(kam::Error* error) {
    kam::clearError(error);
    if (!toStdout_) return output_.commit(error);
    return flushStandardOutput(error);
}

}  // namespace kamtools
