// OutputFile: results appear whole or not at all; sameExistingFile.

#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using namespace kamtest;
using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;
using kam::ErrorCode;
using kam::OutputFile;

const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNew = {'n', 'e', 'w', ' ', 'r', 'e', 's', 'u', 'l', 't'};

void put(OutputFile& out, const Bytes& bytes) {
    ASSERT_NE(out.file(), nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out.file()), bytes.size());
}

mode_t modeOf(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Sets the process umask for the life of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(umask(mask)) {}
    ~Umask() { umask(previous_); }

private:
    mode_t previous_;
};

TEST(OutputFile, CommitPutsTheCompleteFileInPlace) {
    ScratchDir dir;
    Umask mask(022);
    const std::string destination = (dir / "out.pcx").string();
    OutputFile out;
    kam::Error error;
    ASSERT_EQ(out.open(destination, &error), 1) << kam::errorText(error);

    // Written under a temporary name of its own in the destination's directory.
    const fs::path temp = out.temporaryName();
    EXPECT_EQ(temp.parent_path(), dir.path());
    EXPECT_EQ(temp.filename().string().rfind(".kam-", 0), 0u) << temp;
    put(out, kNew);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(dir.list(), Names{temp.filename().string()});

    ASSERT_EQ(out.commit(&error), 1) << kam::errorText(error);
    EXPECT_EQ(readFile(destination), kNew);
    EXPECT_EQ(dir.list(), Names{"out.pcx"});
    EXPECT_TRUE(out.temporaryName().empty());
    EXPECT_EQ(modeOf(destination), 0644u);
}

TEST(OutputFile, UncommittedResultLeavesNothing) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing destination" : "new destination");
        for (bool viaDestructor : {false, true}) {
            ScratchDir dir;
            if (existing) writeFile(dir / "out.pcx", kOld);
            const Names before = dir.list();
            {
                OutputFile out;
                ASSERT_EQ(out.open((dir / "out.pcx").string(), nullptr), 1);
                put(out, kNew);
                if (!viaDestructor) {
                    out.discard();
                    EXPECT_EQ(out.file(), nullptr);
                    EXPECT_TRUE(out.temporaryName().empty());
                    EXPECT_EQ(dir.list(), before);
                }
            }
            EXPECT_EQ(dir.list(), before);
            if (existing) {
                EXPECT_EQ(readFile(dir / "out.pcx"), kOld);
            }
        }
    }
}

TEST(OutputFile, ExistingDestinationIsUntouchedUntilCommitAndKeepsItsMode) {
    ScratchDir dir;
    Umask mask(022);
    const fs::path destination = dir / "out.pcx";
    writeFile(destination, kOld);
    ASSERT_EQ(chmod(destination.c_str(), 0640), 0);

    OutputFile out;
    ASSERT_EQ(out.open(destination.string(), nullptr), 1);
    put(out, kNew);
    ASSERT_EQ(std::fflush(out.file()), 0);
    EXPECT_EQ(readFile(destination), kOld);
    EXPECT_EQ(modeOf(destination), 0640u);

    ASSERT_EQ(out.commit(nullptr), 1);
    EXPECT_EQ(readFile(destination), kNew);
    EXPECT_EQ(modeOf(destination), 0640u);
    EXPECT_EQ(dir.list(), Names{"out.pcx"});
}

TEST(OutputFile, RefusesDestinationsItCannotCreate) {
    struct Case {
        const char* name;
        std::string destination;  // below the scratch directory
        int sysErrno;
        ErrorCode code;
        std::string folder;  // where no temporary file could be made
    };
    const Case cases[] = {
        {"missing directory", "no/such/out.pcx", ENOENT, ErrorCode::cannotWriteIn, "no/such"},
        {"a directory", "sub", EISDIR, ErrorCode::cannotCreate, ""},
        {"below a file", "file/out.pcx", ENOTDIR, ErrorCode::cannotWriteIn, "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        writeFile(dir / "file", kOld);
        const std::string destination = (dir / c.destination).string();
        OutputFile out;
        kam::Error error;
        EXPECT_EQ(out.open(destination, &error), 0);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.sysErrno, c.sysErrno) << kam::errorText(error);
        EXPECT_EQ(error.file, destination);
        if (c.code == ErrorCode::cannotWriteIn) {
            EXPECT_EQ(error.directory, (dir / c.folder).string());
            EXPECT_EQ(kam::errorText(error), "cannot write in " + (dir / c.folder).string() + ": " +
                                                 std::strerror(c.sysErrno));
        }
        EXPECT_EQ(out.file(), nullptr);
        EXPECT_EQ(dir.list(), (Names{"file", "sub"}));
        EXPECT_TRUE(fs::is_empty(dir / "sub"));
        EXPECT_EQ(readFile(dir / "file"), kOld);
    }
}

// Points $TMPDIR somewhere for the life of the object.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const fs::path& folder) {
        const char* was = std::getenv("TMPDIR");
        had_ = was != nullptr;
        if (was) previous_ = was;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolder() {
        if (had_)
            setenv("TMPDIR", previous_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_ = false;
    std::string previous_;
};

TEST(OutputFile, FolderWithoutRoomForTheTemporaryFileIsNamed) {
    // No temporary file can be made beside the destination: a path too long
    // for its name (this holds for root too). A new file is refused, and so
    // is an existing one: only a folder that refuses new files sends the
    // result through the temporary folder, whether or not that has room.
    // A bare name stands for the current folder, named in full.
    ScratchDir dir;
    const fs::path deep = dir.folderOfLength(4085);
    fs::create_directory(dir / "tmp");
    for (const fs::path& temporary : {dir / "no such folder", dir / "tmp"}) {
        TemporaryFolder tmp(temporary);
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(existing ? "existing" : "new") + ", temporary folder " +
                         temporary.filename().string());
            if (existing)
                writeFile(deep / "f.pcx", kOld);
            else
                fs::remove(deep / "f.pcx");
            OutputFile out;
            kam::Error error;
            EXPECT_EQ(out.open((deep / "f.pcx").string(), &error), 0);
            EXPECT_EQ(error.code, ErrorCode::cannotWriteIn);
            EXPECT_EQ(error.sysErrno, ENAMETOOLONG);
            EXPECT_EQ(error.directory, deep.string());
            EXPECT_EQ(fs::exists(deep / "f.pcx"), existing);
            if (existing) {
                EXPECT_EQ(readFile(deep / "f.pcx"), kOld);
            }
            EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        }
    }

    // A folder that cannot be written, to an ordinary user: a new file.
    ScratchDir locked;
    letOrdinaryUserIn(locked.path());
    refuseNewFiles(locked.path());
    const auto refused = [&] {
        ASSERT_EQ(::chdir(locked.path().c_str()), 0);
        OutputFile out;
        kam::Error error;
        EXPECT_EQ(out.open("f.pcx", &error), 0);
        EXPECT_EQ(error.code, ErrorCode::cannotWriteIn);
        EXPECT_EQ(error.file, "f.pcx");
        EXPECT_EQ(kam::errorText(error),
                  "cannot write in " + locked.path().string() + ": Permission denied");
        EXPECT_TRUE(locked.list().empty());
    };
    EXPECT_TRUE(asOrdinaryUser(refused));
    fs::permissions(locked.path(), fs::perms::owner_all);
}

// A destination that exists and may be written, in a folder that refuses
// new files, is replaced: the whole result is written in the temporary
// folder first, then over the destination, which stays the same file (its
// mode, its other names: written through them, as cp does). Run as an
// ordinary user, for whom the folder cannot be written.
TEST(OutputFile, WritableFileInAFolderThatRefusesNewFilesIsReplacedFromTheTemporaryFolder) {
    ScratchDir dir;
    fs::create_directory(dir / "tmp");
    fs::create_directory(dir / "locked");
    const fs::path destination = dir / "locked/f.pcx";
    writeFile(destination, kOld);
    ASSERT_EQ(chmod(destination.c_str(), 0640), 0);
    fs::create_hard_link(destination, dir / "other-name.pcx");
    letOrdinaryUserIn(dir.path(), {dir / "tmp", destination});
    refuseNewFiles(dir / "locked");
    const auto replaced = [&] {
        TemporaryFolder tmp(dir / "tmp");
        OutputFile out;
        kam::Error error;
        ASSERT_EQ(out.open(destination.string(), &error), 1) << kam::errorText(error);
        EXPECT_EQ(fs::path(out.temporaryName()).parent_path(), dir / "tmp");
        put(out, kNew);
        ASSERT_EQ(std::fflush(out.file()), 0);
        EXPECT_EQ(readFile(destination), kOld);  // untouched until the result is whole
        ASSERT_EQ(out.commit(&error), 1) << kam::errorText(error);
        EXPECT_EQ(readFile(destination), kNew);
        EXPECT_EQ(readFile(dir / "other-name.pcx"), kNew);  // the same file
        EXPECT_EQ(modeOf(destination), 0640u);
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        EXPECT_TRUE(out.temporaryName().empty());
    };
    EXPECT_TRUE(asOrdinaryUser(replaced));
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(readFile(destination), kNew);
    EXPECT_EQ((Names{"f.pcx"}), [&] {
        Names names;
        for (const auto& e : fs::directory_iterator(dir / "locked"))
            names.push_back(e.path().filename().string());
        return names;
    }());
}

// A copy over the destination that cannot go in keeps the complete result
// in the temporary folder and names it, and leaves the destination as it
// was. The copy is made to fail with a file size limit that the result
// itself was written under: it would end the process halfway through the
// copy (SIGXFSZ), or, with that signal ignored, fail there.
TEST(OutputFile, FailedCopyKeepsTheWholeResultAndNamesIt) {
    ScratchDir dir;
    fs::create_directory(dir / "tmp");
    fs::create_directory(dir / "locked");
    const fs::path destination = dir / "locked/f.pcx";
    writeFile(destination, kOld);
    letOrdinaryUserIn(dir.path(), {dir / "tmp", destination});
    refuseNewFiles(dir / "locked");
    const Bytes result(20000, 'r');
    const auto keptWhole = [&] {
        TemporaryFolder tmp(dir / "tmp");
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default");
            OutputFile out;
            kam::Error error;
            ASSERT_EQ(out.open(destination.string(), &error), 1) << kam::errorText(error);
            put(out, result);
            ASSERT_EQ(std::fflush(out.file()), 0);

            struct rlimit limit {};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
            const struct rlimit before = limit;
            limit.rlim_cur = 4096;
            auto* const previous = std::signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            const int committed = out.commit(&error);
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, previous);

            EXPECT_EQ(committed, 0);
            EXPECT_EQ(error.code, ErrorCode::replaceFailed);
            EXPECT_EQ(error.sysErrno, EFBIG);
            EXPECT_EQ(error.file, destination.string());
            EXPECT_EQ(readFile(destination), kOld);
            ASSERT_EQ(fs::path(error.kept).parent_path(), dir / "tmp");
            EXPECT_EQ(readFile(error.kept), result);
            EXPECT_EQ(kam::errorText(error), std::string("cannot replace it: ") +
                                                 std::strerror(EFBIG) +
                                                 "; the complete result is kept in " + error.kept);
            EXPECT_TRUE(out.temporaryName().empty());
            out.discard();  // the kept result stays
            EXPECT_TRUE(fs::exists(error.kept));
            fs::remove(error.kept);
        }
    };
    EXPECT_TRUE(asOrdinaryUser(keptWhole));
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(readFile(destination), kOld);
}

// The source under another name (a hard link) in a folder that refuses new
// files would get the result written into it: refused, naming both, with
// nothing changed. One entry reached another way is the source replaced in
// place; in a folder that takes new files a hard link is replaced by a new
// file and the source keeps its bytes.
TEST(OutputFile, SourceUnderAnotherNameIsRefusedWhereTheResultWouldGoIntoIt) {
    struct Case {
        const char* name;
        std::string folder;       // of the destination: "locked" refuses new files
        std::string destination;  // below the scratch folder
        bool refused;
        bool sourceGetsTheResult;
    };
    const Case cases[] = {
        {"a hard link", "locked", "locked/link.pcx", true, false},
        {"a hard link in a writable folder", "open", "open/link.pcx", false, false},
        {"the same name", "locked", "locked/a.pcx", false, true},
        {"another way to the same name", "locked", "locked/../locked/./a.pcx", false, true},
        {"a symbolic link to the source", "locked", "locked/soft.pcx", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directory(dir / "tmp");
        fs::create_directory(dir / "locked");
        fs::create_directory(dir / "open");
        const fs::path source = dir / "locked/a.pcx";
        writeFile(source, kOld);
        fs::create_hard_link(source, dir / c.destination.substr(0, c.destination.find('/')) /
                                         "link.pcx");
        fs::create_symlink("a.pcx", dir / "locked/soft.pcx");
        letOrdinaryUserIn(dir.path(), {dir / "tmp", dir / "open", source});
        refuseNewFiles(dir / "locked");
        const std::string destination = (dir / c.destination).string();
        const auto replaceIt = [&] {
            TemporaryFolder tmp(dir / "tmp");
            OutputFile out;
            kam::Error error;
            const int opened = out.open(destination, &error, source.string());
            if (c.refused) {
                EXPECT_EQ(opened, 0);
                EXPECT_EQ(error.code, ErrorCode::destinationIsSource);
                EXPECT_EQ(error.file, destination);
                EXPECT_EQ(error.source, source.string());
                EXPECT_EQ(error.sysErrno, EACCES);
                EXPECT_EQ(kam::errorText(error),
                          "cannot replace it: it is another name (a hard link) of the source " +
                              source.string() + ", and its folder " + (dir / c.folder).string() +
                              " refuses new files (Permission denied), so the result could only "
                              "overwrite the source; nothing is changed");
                EXPECT_EQ(out.file(), nullptr);
            } else {
                ASSERT_EQ(opened, 1) << kam::errorText(error);
                put(out, kNew);
                EXPECT_EQ(out.commit(&error), 1) << kam::errorText(error);
                EXPECT_EQ(readFile(destination), kNew);
            }
            EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        };
        EXPECT_TRUE(asOrdinaryUser(replaceIt));
        fs::permissions(dir / "locked", fs::perms::owner_all);
        EXPECT_EQ(readFile(source), c.sourceGetsTheResult ? kNew : kOld);
    }
}

TEST(OutputFile, NonRegularDestinationIsWrittenDirectly) {
    OutputFile null;
    ASSERT_EQ(null.open("/dev/null", nullptr), 1);
    EXPECT_TRUE(null.temporaryName().empty());
    put(null, kNew);
    EXPECT_EQ(null.commit(nullptr), 1);

    OutputFile full;
    kam::Error error;
    ASSERT_EQ(full.open("/dev/full", &error), 1);
    EXPECT_TRUE(full.temporaryName().empty());
    put(full, kNew);
    EXPECT_EQ(full.commit(&error), 0);
    EXPECT_EQ(error.code, ErrorCode::writeFailed);
    EXPECT_EQ(error.sysErrno, ENOSPC);
    EXPECT_EQ(error.file, "/dev/full");
}

TEST(OutputFile, SymbolicLinkDestinationReplacesTheFileItNames) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub/target.pcx", kOld);
    ASSERT_EQ(chmod((dir / "sub/target.pcx").c_str(), 0604), 0);
    fs::create_symlink("sub/target.pcx", dir / "link.pcx");

    OutputFile out;
    ASSERT_EQ(out.open((dir / "link.pcx").string(), nullptr), 1);
    EXPECT_EQ(fs::path(out.temporaryName()).parent_path(), fs::canonical(dir / "sub"));
    put(out, kNew);
    ASSERT_EQ(out.commit(nullptr), 1);

    EXPECT_TRUE(fs::is_symlink(dir / "link.pcx"));
    EXPECT_EQ(fs::read_symlink(dir / "link.pcx"), "sub/target.pcx");
    EXPECT_EQ(readFile(dir / "sub/target.pcx"), kNew);
    EXPECT_EQ(modeOf(dir / "sub/target.pcx"), 0604u);
    EXPECT_EQ(dir.list(), (Names{"link.pcx", "sub"}));
}

TEST(OutputFile, DanglingSymbolicLinkDestinationCreatesTheFileItNames) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/new.pcx", dir / "link.pcx");

    OutputFile out;
    ASSERT_EQ(out.open((dir / "link.pcx").string(), nullptr), 1);
    put(out, kNew);
    ASSERT_EQ(out.commit(nullptr), 1);

    EXPECT_TRUE(fs::is_symlink(dir / "link.pcx"));
    EXPECT_EQ(readFile(dir / "sub/new.pcx"), kNew);
    EXPECT_EQ(readFile(dir / "link.pcx"), kNew);
}

TEST(OutputFile, FailedCommitRemovesTheTemporaryFile) {
    ScratchDir dir;
    const fs::path destination = dir / "out.pcx";
    OutputFile out;
    ASSERT_EQ(out.open(destination.string(), nullptr), 1);
    put(out, kNew);
    // Something else takes the name meanwhile; the rename cannot replace it.
    fs::create_directory(destination);
    fs::create_directory(destination / "keep");

    kam::Error error;
    EXPECT_EQ(out.commit(&error), 0);
    EXPECT_EQ(error.code, ErrorCode::writeFailed);
    EXPECT_NE(error.sysErrno, 0);
    EXPECT_EQ(dir.list(), Names{"out.pcx"});
    EXPECT_TRUE(fs::is_directory(destination / "keep"));
    EXPECT_TRUE(out.temporaryName().empty());
}

TEST(OutputFile, CommitWithoutOpenFails) {
    OutputFile out;
    kam::Error error;
    EXPECT_EQ(out.commit(&error), 0);
    EXPECT_EQ(error.code, ErrorCode::writeFailed);
}

TEST(OutputFile, InterruptRemovesTheTemporaryFile) {
    ScratchDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kam::removeTemporaryOnInterrupt();
        OutputFile out;
        if (out.open((dir / "out.pcx").string(), nullptr) != 1) _exit(3);
        std::fputs("partial", out.file());
        std::fflush(out.file());
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(dir.list().empty());
}

// sameExistingFile: the same file whatever the names; otherNameOfFile: the
// same file under two directory entries (a hard link), not one entry
// reached two ways.
TEST(SameExistingFile, ComparesFilesNotTextsAndTellsHardLinks) {
    ScratchDir dir;
    dir.chdir();
    writeFile(dir / "a.pcx", kOld);
    writeFile(dir / "b.pcx", kOld);
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "a.pcx", dir / "sub/hard.pcx");
    fs::create_hard_link(dir / "a.pcx", dir / "hard.pcx");
    fs::create_symlink("a.pcx", dir / "soft.pcx");
    fs::create_symlink("sub/hard.pcx", dir / "soft-hard.pcx");
    fs::create_directory_symlink("sub", dir / "sub-link");
    const std::string absolute = (dir / "a.pcx").string();
    struct Case {
        std::string a;
        std::string b;
        bool same;
        bool otherName;
    };
    const Case cases[] = {
        {"a.pcx", "a.pcx", true, false},
        {"a.pcx", "./a.pcx", true, false},
        {"a.pcx", absolute, true, false},
        {"sub/../a.pcx", "a.pcx", true, false},
        {"a.pcx", "sub/hard.pcx", true, true},
        {"a.pcx", "hard.pcx", true, true},
        {"soft.pcx", "a.pcx", true, false},
        {"soft.pcx", "hard.pcx", true, true},
        {"a.pcx", "soft-hard.pcx", true, true},
        {"sub-link/hard.pcx", "sub/hard.pcx", true, false},
        {"a.pcx", "b.pcx", false, false},
        {"a.pcx", "A.pcx", false, false},
        {"a.pcx", "missing.pcx", false, false},
        {"missing.pcx", "missing.pcx", false, false},
        {"a.pcx", "sub", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kam::sameExistingFile(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(kam::otherNameOfFile(c.a, c.b), c.otherName) << c.a << " / " << c.b;
    }
}

TEST(OutputFile, IgnoredInterruptsStayIgnored) {
    // nohup, a background job: the handler that removes temporary files
    // does not end a process that was told to go on.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(sig, SIG_IGN);
            kam::removeTemporaryOnInterrupt();
            OutputFile out;
            if (out.open((dir / "out.pcx").string(), nullptr) != 1) _exit(3);
            raise(sig);
            std::fputs("whole", out.file());
            _exit(out.commit(nullptr) == 1 ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(dir.list(), Names{"out.pcx"});
    }
}

}  // namespace
