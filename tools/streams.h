// Standard input and output for the tools that read or write one picture
// there, named "-" on their command lines, and standard output as every
// tool that writes there keeps it.
//
// Standard input may be a pipe, which cannot seek, and a picture's colours
// may sit at the end of the file: it is copied whole into a temporary file
// first (removed afterwards, also on an interrupt), and the picture read
// from there. A result for standard output is written straight to it; a
// result for a named file goes through an OutputFile, so that it appears
// only when complete.
//
// Every tool runs through runTool: a standard descriptor the tool was
// started without (closed, as `>&-` leaves it) is first taken by /dev/null,
// opened so that it fails as the closed one would (writes to standard
// output and standard error, reads of standard input), so that no file the
// tool opens can take its number and receive what was meant for the
// terminal. When the tool has done, what it wrote to standard output must
// have got there: if any of it was lost (a full disk, a closed descriptor),
// a run that succeeded ends with status 1 and one line "<tool>: standard
// output: <reason>" on standard error.
#pragma once

#include <cstdio>
#include <string>

#include "error/error.h"
#include "platform/files.h"

namespace kamtools {

inline constexpr char kStandardStream[] = "-";
inline constexpr char kStandardInputName[] = "standard input";
inline constexpr char kStandardOutputName[] = "standard output";

// The name for messages about the output `name`: "standard output" for "-".
std::string shownName(const std::string& name);

// Runs `body` (a tool's main) as the top of this file says; returns the
// tool's exit status.
int runTool(const char* tool, int argc, char** argv, int (*body)(int, char**));

// Flushes standard output. Returns 1 when everything written there so far
// got there, else 0 with writeFailed, "standard output" and the reason of
// the first write there that failed (kept from one call to the next, since
// later writes fail for the same reason).
int flushStandardOutput(kam::Error* error);

// Ends a run whose status is `status`: a run that succeeded but lost
// output (flushStandardOutput) says so in one line and ends with status 1;
// any other status is returned as it is.
int finishStandardOutput(const char* tool, int status);

// A picture to read: the named file, or standard input spooled to a file.
class InputPicture {
public:
    InputPicture() = default;
    InputPicture(const InputPicture&) = delete;
    InputPicture& operator=(const InputPicture&) = delete;
    ~InputPicture();

    // For "-", copies standard input into a temporary file; returns 0 with
    // the reason when it cannot. Any other name is taken as it is.
    int open(const std::string& name, kam::Error* error);
    // The file to read.
    const std::string& path() const { return path_; }
    // An error about path() as the user named it: "standard input" for "-".
    void nameIn(kam::Error& error) const;

private:
    std::string path_;
    std::string spool_;  // the temporary file, while it exists
    kam::RemovedOnInterrupt guard_;
};

// A file to write: the named file through an OutputFile, or standard output
// for "-".
class OutputPicture {
public:
    int open(const std::string& name, kam::Error* error);
    std::FILE* file() const;
    // Flushes and puts the result in place. Returns 0 with the reason.
    int commit(kam::Error* error);
    // The name for messages: the file's, or "standard output".
    const std::string& shownName() const { return shown_; }

private:
    kam::OutputFile output_;
    bool toStdout_ = false;
    std::string shown_;
};

}  // namespace kamtools
