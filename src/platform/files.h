// File services for writers of results.
//
// OutputFile makes a result appear only when it is complete: the bytes go to
// a new, uniquely named temporary file in the destination's directory, and
// commit() flushes, closes and renames it over the destination in one step.
// Until then an existing destination is untouched, and a result that is
// discarded (or never committed) leaves nothing behind. The same path
// serves when the destination is the source itself: the source stays whole
// until the rename. Replacing makes a new file under the destination's
// name: other hard links to the old file keep the old bytes. A destination
// that exists and is not a regular file (a pipe, a terminal, /dev/stdout) is
// written directly.
//
// A destination that exists and may be written, in a folder that refuses
// new files (EACCES, EPERM: one the user cannot write in), is replaced all
// the same: the result is written whole in the system's temporary folder
// first, and commit() then writes it over the destination's contents (the
// destination stays the same file, with its mode and its other hard
// links, as cp does). Every other reason no temporary file can be made
// beside the destination (no space, no quota, too many open files, a name
// too long) is reported, the destination untouched. The copy never leaves
// a prefix behind: room for the whole result is reserved before the first
// byte changes (a reservation that fails leaves the destination as it
// was), and SIGINT, SIGTERM and SIGHUP are held back from the reservation
// until the destination holds the whole result. When the copy cannot go in
// the complete result is kept in the temporary folder and the reason names
// it (replaceFailed, the destination as it was; replaceIncomplete, when a
// write failed after the first change). A destination that is the source
// under another name (a hard link) is refused in such a folder, since the
// result would overwrite the source (destinationIsSource).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "error/error.h"

namespace kam {

// Pictures are read and written through buffers of this size: few system
// calls per picture, whatever the size of the reads and writes above them.
inline constexpr std::size_t kFileBufferSize = 64 * 1024;

// A file that is removed if the process is interrupted while this lives:
// the temporary file of a result in progress, or a program's work file.
// Any number of threads may hold them at once; the interrupt handler reads
// a fixed table and calls unlink, nothing else. Releasing (or destroying)
// the guard takes the file off the table without removing it.
class RemovedOnInterrupt {
public:
    RemovedOnInterrupt() = default;
    explicit RemovedOnInterrupt(const std::string& name) { guard(name); }
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt(RemovedOnInterrupt&& other) noexcept : slot_(other.slot_) {
        other.slot_ = -1;
    }
    RemovedOnInterrupt& operator=(RemovedOnInterrupt&& other) noexcept {
        if (this != &other) {
            release();
            slot_ = other.slot_;
            other.slot_ = -1;
        }
        return *this;
    }
    ~RemovedOnInterrupt() { release(); }

    // Guards `name` (in place of any file guarded before). False when the
    // name is too long for the table or the table is full.
    bool guard(const std::string& name);
    void release();

private:
    int slot_ = -1;
};

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A result in progress can be moved; the moved-from file holds none.
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();  // discards an uncommitted result

    // Prepares to write `destination`. Returns 1, or 0 with the reason;
    // cannotWriteIn, with the folder, when no temporary file can be made
    // beside the destination (a folder that is missing, full or cannot be
    // written) and, for an existing destination in a folder that refuses
    // new files, none in the temporary folder either. `source`, when given,
    // names the file the result is made from: a destination that is that
    // file under another name, in a folder that refuses new files, is
    // refused (destinationIsSource).
    int open(const std::string& destination, Error* error, const std::string& source = {});

    std::FILE* file() const { return file_; }

    // Flushes and closes the result and puts it in place. Returns 1, or 0
    // with the reason: the temporary file is then removed, unless the
    // result was complete and only copying it over the destination failed
    // (replaceFailed or replaceIncomplete, the kept file named).
    int commit(Error* error);

    // Drops the result: closes it and removes the temporary file.
    void discard();

    // The temporary file's name while one exists, else empty.
    const std::string& temporaryName() const { return tempName_; }

private:
    void useLargeBuffer();
    // Makes the temporary file in the system's temporary folder, for a
    // destination whose own folder refuses new files.
    bool openInTemporaryFolder();
    // Writes the finished temporary file over the destination's contents.
    int copyOver(Error* error);
    // Gives up the finished temporary file (no longer removed) and reports
    // it kept, with `code`.
    int keepResult(ErrorCode code, int err, Error* error);

    std::string destination_;  // as the caller named it, for messages
    std::string target_;       // the name the result is renamed to
    std::string tempName_;
    RemovedOnInterrupt guard_;  // tempName_, while it exists
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // file_'s own buffer; outlives it
    bool replacing_ = false;          // an existing regular file is replaced
    bool copying_ = false;            // the result is copied over it, not renamed
};

// True when both names exist and denote the same file (the same device and
// inode), whatever their texts.
bool sameExistingFile(const std::string& a, const std::string& b);

// True when both names exist and are two directory entries of one file (a
// hard link): the same file, and, links followed, different entries.
// "x.pcx" and "./x.pcx", or a symbolic link and the file it names, are one
// entry.
bool otherNameOfFile(const std::string& a, const std::string& b);

// The system's temporary directory: $TMPDIR, else /tmp.
std::string temporaryFolder();

// Makes an empty file with a unique name "<prefix>-XXXXXX" in the system's
// temporary directory and returns its name; an empty name when it cannot,
// with the reason (cannotWriteIn, the folder in `directory`). The caller
// removes it.
std::string makeTemporaryFile(const std::string& prefix, Error* error);

// Installs the handler that removes the guarded files when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP); it then runs the handler that was
// in place before, if any, and ends the process as the signal would have.
// A signal that is ignored (nohup) stays ignored. While an OutputFile
// writes a result over an existing file, the handler acts only once that
// file holds the whole result.
// With `alsoAtExit` the guarded files are also removed when the process
// ends through exit() while they are still guarded (a library that ends
// the process when it loses its display, say).
void removeTemporaryOnInterrupt(bool alsoAtExit = false);

}  // namespace kam
