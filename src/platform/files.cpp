#include "platform/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kam {

namespace {

constexpr char kTempPattern[] = ".kam-XXXXXX";
// A result on its way to a destination in a folder with no room for one.
constexpr char kResultPrefix[] = "kam-result";
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666;

// The guarded files, for the interrupt handler: a fixed table that the
// handler reads without locks or allocation. A slot is claimed by a
// compare-and-swap from free to writing, filled, then published; the handler
// removes the published ones. The states sit together, apart from the
// paths, and both tables are zero from the start (no initialiser runs over
// them): a program touches only the pages of the slots it uses, where one
// state beside each path made every program write all 64 pages (256 KiB of
// its memory) before main.
constexpr int kGuardSlots = 64;
constexpr std::size_t kMaxGuardPath = 4096;
enum SlotState : int { kSlotFree = 0, kSlotWriting = 1, kSlotPublished = 2 };
static_assert(kSlotFree == 0, "the states start zero, as free");
constinit std::atomic<int> gGuardStates[kGuardSlots]{};
constinit char gGuardPaths[kGuardSlots][kMaxGuardPath]{};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler reads the slots");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction gPrevious[kSignalCount];
std::atomic<bool> gHandlerInstalled{false};
std::atomic<bool> gAtExitRegistered{false};

// Writes over existing files in progress (HeldInterrupts), and a signal
// that came meanwhile. The writing thread blocks the signals; should
// another thread take one, the handler notes it here and returns, and the
// last hold to end acts on it.
std::atomic<int> gHolds{0};
std::atomic<int> gDeferredSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler reads them");

void removeGuardedFiles() {
    for (int i = 0; i < kGuardSlots; ++i)
        if (gGuardStates[i].load(std::memory_order_acquire) == kSlotPublished)
            unlink(gGuardPaths[i]);
}

void onInterrupt(int sig) {
    // Noted before the holds are read: a hold that ends meanwhile sees it.
    gDeferredSignal.store(sig);
    if (gHolds.load() > 0) return;
    removeGuardedFiles();
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] != sig) continue;
        const auto previous = gPrevious[i].sa_handler;
        if (!(gPrevious[i].sa_flags & SA_SIGINFO) && previous != SIG_DFL && previous != SIG_IGN &&
            previous != nullptr)
            previous(sig);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds SIGINT, SIGTERM and SIGHUP back for its life, in this thread and,
// through the handler, in the others; then they take their course.
class HeldInterrupts {
public:
    HeldInterrupts() {
        gHolds.fetch_add(1);
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;
    ~HeldInterrupts() {
        const bool last = gHolds.fetch_sub(1) == 1;
        // One pending for this thread or the process is delivered here.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        if (last)
            if (const int sig = gDeferredSignal.exchange(0)) raise(sig);
    }

private:
    sigset_t previous_{};
};

// Puts an open file back to its size and times of `before`, giving back
// blocks reserved past its end (cutting a file touches its times).
void putBack(int fd, const struct stat& before) {
    ftruncate(fd, before.st_size);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    futimens(fd, times);
}

// Reserves room for `size` bytes in the open file `fd`, whose state before
// is `before`, without changing its bytes: 0, or the errno of a failure,
// the file then as it was. The file system reserves blocks without
// touching the size where it can; otherwise posix_fallocate does (the C
// library writes a zero into each block that holds none, which changes no
// byte inside the file but extends it to `size`), and a failure cuts the
// file back to its old size.
int reserveSpace(int fd, off_t size, const struct stat& before) {
    if (size == 0) return 0;
#if defined(FALLOC_FL_KEEP_SIZE) && !defined(__EMSCRIPTEN__)
    int err = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ? 0 : errno;
#else
    int err = EOPNOTSUPP;  // the browser's file system has no such call
#endif
    if (err == EOPNOTSUPP || err == ENOSYS) {
        err = posix_fallocate(fd, 0, size);
        // The C library's own way reads each block, which a file opened
        // for writing alone does not allow.
        if (err == EBADF) err = EOPNOTSUPP;
    }
    if (err != 0 && size > before.st_size) putBack(fd, before);
    return err;
}

// Writes all of `n` bytes, adding those written to `written`; 0, or errno.
int writeAll(int fd, const char* bytes, std::size_t n, std::size_t& written) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t wrote = write(fd, bytes + done, n - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        if (wrote == 0) return EIO;
        done += static_cast<std::size_t>(wrote);
        written += static_cast<std::size_t>(wrote);
    }
    return 0;
}

std::string directoryOf(const std::string& name) {
    const auto slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

// A directory entry, links followed: its folder (device and inode) and its
// last name.
struct Entry {
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    std::string name;
};

bool entryOf(const std::string& path, Entry& entry) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    const std::string resolved = real;
    std::free(real);
    struct stat folder {};
    if (stat(directoryOf(resolved).c_str(), &folder) != 0) return false;
    entry.folderDevice = folder.st_dev;
    entry.folderInode = folder.st_ino;
    entry.name = resolved.substr(resolved.find_last_of('/') + 1);
    return true;
}

// A folder as a message names it: the current folder by its full name,
// others as given.
std::string folderForMessages(const std::string& folder) {
    if (folder != ".") return folder;
    std::vector<char> here(PATH_MAX + 1);
    return getcwd(here.data(), here.size()) ? std::string(here.data()) : folder;
}

// The process's file mode mask. Asking umask() means setting it for a
// moment, which another thread making a file then would see; the kernel
// also tells it in /proc/self/status, without changing anything. The
// umask() way serves where that is missing, once.
mode_t currentUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    static const mode_t once = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return mask;
    }();
    return once;
}

// Makes a new file, readable and writable by its owner alone, named by
// `pattern` with its last six characters ("XXXXXX") made unique; its
// descriptor with `name` set, or -1 with errno telling why.
int makeUniqueFile(const std::string& pattern, std::string& name) {
    std::vector<char> chars(pattern.begin(), pattern.end());
    chars.push_back('\0');
    const int fd = mkstemp(chars.data());
    if (fd >= 0) name = chars.data();
    return fd;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this == &other) return *this;
    discard();
    destination_ = std::move(other.destination_);
    target_ = std::move(other.target_);
    tempName_ = std::exchange(other.tempName_, {});
    guard_ = std::move(other.guard_);
    file_ = std::exchange(other.file_, nullptr);
    buffer_ = std::move(other.buffer_);
    replacing_ = std::exchange(other.replacing_, false);
    copying_ = std::exchange(other.copying_, false);
    return *this;
}

void OutputFile::useLargeBuffer() {
    if (!buffer_) buffer_ = std::make_unique<char[]>(kFileBufferSize);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kFileBufferSize);
}

int OutputFile::open(const std::string& destination, Error* error, const std::string& source) {
    clearError(error);
    discard();
    destination_ = destination;
    target_ = destination;
    replacing_ = false;
    copying_ = false;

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

    std::string name;
    const int fd = makeUniqueFile(directoryOf(target_) + "/" + kTempPattern, name);
    if (fd < 0) {
        const int err = errno;
        const std::string folder = folderForMessages(directoryOf(target_));
        // A file that may be written, in a folder that refuses new files,
        // is replaced from the temporary folder: written into, so never
        // when it is the source under another name. Other reasons (no
        // space, too many files open) would hit the copy too.
        if (replacing_ && (err == EACCES || err == EPERM)) {
            if (!source.empty() && otherNameOfFile(source, target_)) {
                fail(error, ErrorCode::destinationIsSource, destination_, err);
                if (error) {
                    error->source = source;
                    error->directory = folder;
                }
                return 0;
            }
            if (openInTemporaryFolder()) return 1;
        }
        // The folder is the problem, not the file: say which.
        fail(error, ErrorCode::cannotWriteIn, destination_, err);
        if (error) error->directory = folder;
        return 0;
    }
    tempName_ = name;
    guard_.guard(tempName_);
    if (fchmod(fd, mode) != 0 || !(file_ = fdopen(fd, "wb"))) {
        const int err = errno;
        close(fd);
        discard();
        return fail(error, ErrorCode::cannotCreate, destination_, err);
    }
    useLargeBuffer();
    return 1;
}

bool OutputFile::openInTemporaryFolder() {
    std::string name;
    const int fd = makeUniqueFile(temporaryFolder() + "/" + kResultPrefix + "-XXXXXX", name);
    if (fd < 0) return false;
    tempName_ = name;
    guard_.guard(tempName_);
    // mkstemp made it readable by its owner alone, which the destination's
    // mode may require.
    if (!(file_ = fdopen(fd, "wb"))) {
        close(fd);
        discard();
        return false;
    }
    copying_ = true;
    useLargeBuffer();
    return true;
}

int OutputFile::keepResult(ErrorCode code, int err, Error* error) {
    const std::string kept = tempName_;
    tempName_.clear();
    guard_.release();
    fail(error, code, destination_, err);
    if (error) error->kept = kept;
    return 0;
}

int OutputFile::copyOver(Error* error) {
    // The result is whole; from here on a failure keeps it. The destination
    // keeps its bytes until room for the whole result is reserved.
    const int from = ::open(tempName_.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return keepResult(ErrorCode::replaceFailed, errno, error);
    struct stat result {};
    if (fstat(from, &result) != 0) {
        const int err = errno;
        close(from);
        return keepResult(ErrorCode::replaceFailed, err, error);
    }
    // A write past the process's file size limit would end it halfway
    // (SIGXFSZ): refused before anything changes.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(result.st_size) > limit.rlim_cur) {
        close(from);
        return keepResult(ErrorCode::replaceFailed, EFBIG, error);
    }
    // Read access serves the C library's reservation where the file system
    // has none of its own; a file that may only be written is opened so.
    int to = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
    if (to < 0 && errno == EACCES) to = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat before {};
    if (to < 0 || fstat(to, &before) != 0) {
        const int err = errno;
        if (to >= 0) close(to);
        close(from);
        return keepResult(ErrorCode::replaceFailed, err, error);
    }

    // Until the destination holds the whole result, an interrupt waits.
    const HeldInterrupts held;
    int err = reserveSpace(to, result.st_size, before);
    if (err) {
        close(to);
        close(from);
        return keepResult(ErrorCode::replaceFailed, err, error);
    }
    std::vector<char> chunk(kCopyChunk);
    std::size_t written = 0;
    for (;;) {
        const ssize_t got = read(from, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) err = errno;
        if (got <= 0) break;
        err = writeAll(to, chunk.data(), static_cast<std::size_t>(got), written);
        if (err) break;
    }
    if (err && written == 0) {
        // Only the reservation happened: undone as a failed one is.
        if (result.st_size > before.st_size) putBack(to, before);
        close(to);
        close(from);
        return keepResult(ErrorCode::replaceFailed, err, error);
    }
    if (!err && ftruncate(to, result.st_size) != 0) err = errno;
    if (!err && fsync(to) != 0) err = errno;
    if (close(to) != 0 && !err) err = errno;
    close(from);
    if (err) return keepResult(ErrorCode::replaceIncomplete, err, error);
    unlink(tempName_.c_str());
    tempName_.clear();
    guard_.release();
    return 1;
}

int OutputFile::commit(Error* error) {
    clearError(error);
    if (!file_) return fail(error, ErrorCode::writeFailed, destination_, EBADF);
    int err = 0;
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) err = errno ? errno : EIO;
    // A replaced file is lost for good if the new one is not on disk first.
    if (!err && replacing_ && fsync(fileno(file_)) != 0) err = errno;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (!err && closed != 0) err = errno ? errno : EIO;
    if (!err && copying_) return copyOver(error);
    if (!err && !tempName_.empty() && std::rename(tempName_.c_str(), target_.c_str()) != 0)
        err = errno;
    if (err) {
        discard();
        return fail(error, ErrorCode::writeFailed, destination_, err);
    }
    tempName_.clear();
    guard_.release();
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
        guard_.release();
    }
}

bool sameExistingFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool otherNameOfFile(const std::string& a, const std::string& b) {
    if (!sameExistingFile(a, b)) return false;
    Entry ea;
    Entry eb;
    // An entry that cannot be told counts as another name: the careful side.
    if (!entryOf(a, ea) || !entryOf(b, eb)) return true;
    return ea.folderDevice != eb.folderDevice || ea.folderInode != eb.folderInode ||
           ea.name != eb.name;
}

std::string temporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string makeTemporaryFile(const std::string& prefix, Error* error) {
    clearError(error);
    const std::string folder = temporaryFolder();
    const std::string pattern = folder + "/" + prefix + "-XXXXXX";
    std::string name;
    errno = 0;
    const int fd = makeUniqueFile(pattern, name);
    if (fd < 0) {
        fail(error, ErrorCode::cannotWriteIn, pattern, errno);
        if (error) error->directory = folder;
        return {};
    }
    close(fd);
    return name;
}

bool RemovedOnInterrupt::guard(const std::string& name) {
    release();
    if (name.empty() || name.size() >= kMaxGuardPath) return false;
    for (int i = 0; i < kGuardSlots; ++i) {
        int expected = kSlotFree;
        if (!gGuardStates[i].compare_exchange_strong(expected, kSlotWriting,
                                                     std::memory_order_acq_rel))
            continue;
        std::memcpy(gGuardPaths[i], name.c_str(), name.size() + 1);
        gGuardStates[i].store(kSlotPublished, std::memory_order_release);
        slot_ = i;
        return true;
    }
    return false;
}

void RemovedOnInterrupt::release() {
    if (slot_ < 0) return;
    gGuardStates[slot_].store(kSlotFree, std::memory_order_release);
    slot_ = -1;
}

void removeTemporaryOnInterrupt(bool alsoAtExit) {
    if (!gHandlerInstalled.exchange(true)) {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) {
            sigaction(kSignals[i], nullptr, &gPrevious[i]);
            // An ignored signal (nohup, a background job) stays ignored.
            if (!(gPrevious[i].sa_flags & SA_SIGINFO) && gPrevious[i].sa_handler == SIG_IGN)
                continue;
            sigaction(kSignals[i], &action, nullptr);
        }
    }
    if (alsoAtExit && !gAtExitRegistered.exchange(true)) std::atexit(removeGuardedFiles);
}

}  // namespace kam
