#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kam {

namespace {

constexpr char kTempPattern[] = ".kam-XXXXXX";
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666;

// The temporary file in progress, for the interrupt handler: a fixed buffer
// so that the handler only reads memory and calls unlink.
constexpr std::size_t kMaxTempPath = 8192;
char gPendingTemp[kMaxTempPath];
volatile sig_atomic_t gHavePendingTemp = 0;

void setPendingTemp(const std::string& name) {
    gHavePendingTemp = 0;
    if (name.empty() || name.size() >= kMaxTempPath) return;
    std::memcpy(gPendingTemp, name.c_str(), name.size() + 1);
    gHavePendingTemp = 1;
}

void onInterrupt(int sig) {
    if (gHavePendingTemp) unlink(gPendingTemp);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string directoryOf(const std::string& name) {
    const auto slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::useLargeBuffer() {
    if (!buffer_) buffer_ = std::make_unique<char[]>(kFileBufferSize);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kFileBufferSize);
}

int OutputFile::open(const std::string& destination, Error* error) {
    discard();
    destination_ = destination;
    target_ = destination;
    replacing_ = false;

    // Through a link to an existing file, replace the file, not the link.
    struct stat st {};
    if (lstat(destination.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(destination.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        } else {
            // A link to a file yet to be made: make the file it names.
            std::vector<char> link(PATH_MAX + 1);
            const ssize_t n = readlink(destination.c_str(), link.data(), PATH_MAX);
            if (n > 0) {
                const std::string to(link.data(), static_cast<std::size_t>(n));
                target_ = to.front() == '/' ? to : directoryOf(destination) + "/" + to;
            }
        }
    }

    mode_t mode = kNewFileMode & ~currentUmask();
    if (stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            file_ = std::fopen(target_.c_str(), "wb");
            if (!file_) return fail(error, ErrorCode::cannotCreate, destination_, errno);
            useLargeBuffer();
            return 1;
        }
        // Replacing must not do what opening the file for writing would refuse.
        if (access(target_.c_str(), W_OK) != 0)
            return fail(error, ErrorCode::cannotCreate, destination_, errno);
        replacing_ = true;
        mode = st.st_mode & kPermissionBits;
    }

    std::string pattern = directoryOf(target_) + "/" + kTempPattern;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return fail(error, ErrorCode::cannotCreate, destination_, errno);
    tempName_ = name.data();
    setPendingTemp(tempName_);
    if (fchmod(fd, mode) != 0 || !(file_ = fdopen(fd, "wb"))) {
        const int err = errno;
        close(fd);
        discard();
        return fail(error, ErrorCode::cannotCreate, destination_, err);
    }
    useLargeBuffer();
    return 1;
}

int OutputFile::commit(Error* error) {
    if (!file_) return fail(error, ErrorCode::writeFailed, destination_, EBADF);
    int err = 0;
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) err = errno ? errno : EIO;
    // A replaced file is lost for good if the new one is not on disk first.
    if (!err && replacing_ && fsync(fileno(file_)) != 0) err = errno;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (!err && closed != 0) err = errno ? errno : EIO;
    if (!err && !tempName_.empty() && std::rename(tempName_.c_str(), target_.c_str()) != 0)
        err = errno;
    if (err) {
        discard();
        return fail(error, ErrorCode::writeFailed, destination_, err);
    }
    tempName_.clear();
    setPendingTemp({});
    return 1;
}

void OutputFile::discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempName_.empty()) {
        unlink(tempName_.c_str());
        tempName_.clear();
        setPendingTemp({});
    }
}

bool sameExistingFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void removeTemporaryOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace kam
