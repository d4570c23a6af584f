// kam replacing a destination in a folder that refuses new files, end to
// end: the built program with faults injected into its file operations
// (support/faults.c), and with a folder that an ordinary user may not
// write in. Whatever fails, and whenever an interrupt comes, the
// destination holds its old bytes or the whole result, never a prefix, and
// a complete result that did not get in is kept and named.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;
using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

// What the destination is.
enum class Destination {
    other,             // a file of its own
    source,            // the source itself, by the same name (in place)
    hardLinkOfSource,  // the source under another name
};

// How a run ends.
enum class Ends {
    replaced,       // the destination holds the whole result
    kept,           // the destination as it was, the result kept and named
    incomplete,     // a write failed halfway; the result kept and named
    cannotWriteIn,  // no temporary file beside the destination: nothing done
    noRoom,         // the result could not be made whole in the temporary folder
    refused,        // the destination is the source under another name
};

struct Row {
    const char* name;
    // Fault clauses: "{out}" stands for the destination's folder, "{tmp}"
    // for the temporary folder.
    std::string faults;
    bool lockedFolder;  // the destination's folder refuses new files for real
    Destination destination;
    Ends ends;
    int err;     // the errno the message tells
    int signal;  // the signal that ends kam, or 0
};

// The folder refuses new files (EACCES from mkstemp), as to an ordinary
// user in a folder that is not theirs.
const std::string kRefusing = "mkstemp:EACCES:1:{out},";

std::string substituted(std::string text, const fs::path& out, const fs::path& tmp) {
    for (const auto& [name, value] : {std::pair{std::string("{out}"), out.string()},
                                      std::pair{std::string("{tmp}"), tmp.string()}})
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    return text;
}

// The result kam makes of `file`, computed here in a folder of its own.
Bytes expectedResult(const Bytes& file) {
    kam::resetHalftoneTable();
    ScratchDir other;
    writeFile(other / "in.pcx", file);
    EXPECT_EQ(kam::convertToMono((other / "in.pcx").string(), (other / "out.pcx").string()), 1);
    return readFile(other / "out.pcx");
}

// A source whose result spans several of the copy's 64 KiB chunks, so that
// a fault or an interrupt at the second write comes halfway; the result is
// smaller than the source and larger than the other destination.
const Bytes& sourceFile() {
    static const Bytes file = pcxFile(randomPicture(1600, 600, 31));
    return file;
}
const Bytes& resultFile() {
    static const Bytes result = expectedResult(sourceFile());
    return result;
}
const Bytes& otherFile() {
    static const Bytes old = [] {
        Bytes b(4000);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
        return b;
    }();
    return old;
}

Names namesIn(const fs::path& folder) {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string after(const std::string& text, const std::string& marker) {
    const auto at = text.find(marker);
    if (at == std::string::npos) return {};
    std::string rest = text.substr(at + marker.size());
    return rest.substr(0, rest.find('\n'));
}

// Runs one row in `dir`, whose "out" folder holds the destination (and
// may be a small file system of its own).
void runRow(const Row& row, const ScratchDir& dir) {
    SCOPED_TRACE(row.name);
    const fs::path out = dir / "out";
    const fs::path tmp = dir / "tmp";
    fs::create_directories(out);
    fs::create_directory(tmp);
    const fs::path source =
        row.destination == Destination::other ? dir / "a.pcx" : out / "a.pcx";
    writeFile(source, sourceFile());
    fs::path destination = source;
    if (row.destination == Destination::other) {
        destination = out / "b.pcx";
        writeFile(destination, otherFile());
    } else if (row.destination == Destination::hardLinkOfSource) {
        destination = out / "b.pcx";
        fs::create_hard_link(source, destination);
    }
    const Bytes& old = row.destination == Destination::other ? otherFile() : sourceFile();
    const Bytes& result = resultFile();

    ProgramRun run;
    run.args = {kamPath(), source.string(), destination.string()};
    run.folder = dir.path();
    if (!row.faults.empty()) run.environment = faultEnvironment(substituted(row.faults, out, tmp));
    run.environment.push_back("TMPDIR=" + tmp.string());
    if (row.lockedFolder) {
        run.ordinaryUser = true;
        letOrdinaryUserIn(dir.path(), {tmp, destination});
        refuseNewFiles(out);
    }
    const ProgramOutcome ran = runProgram(run);
    fs::permissions(out, fs::perms::owner_all);

    const Bytes now = readFile(destination);
    const std::string kept = after(ran.err, "the complete result is kept in ");
    const std::string name = destination.string();
    const std::string reason = std::strerror(row.err);
    // Whatever happened: old bytes or the whole result, unless a write
    // failed halfway and the message says so; a complete result that did
    // not get in is kept whole and named.
    const std::string holds = now == old      ? "its old bytes"
                              : now == result ? "the whole result"
                                              : std::to_string(now.size()) + " other bytes";
    if (row.ends != Ends::incomplete) {
        EXPECT_TRUE(now == old || now == result) << "the destination holds " << holds;
    }
    if (now != result && !kept.empty()) {
        EXPECT_EQ(fs::path(kept).parent_path(), tmp);
        EXPECT_TRUE(readFile(kept) == result) << "the kept result is not whole";
    }
    // The temporary folder holds the kept result, or nothing; nothing is
    // left beside the destination.
    EXPECT_EQ(namesIn(tmp), kept.empty() ? Names{} : Names{fs::path(kept).filename().string()});
    switch (row.destination) {
        case Destination::other:
            EXPECT_EQ(namesIn(out), Names{"b.pcx"});
            break;
        case Destination::source:
            EXPECT_EQ(namesIn(out), Names{"a.pcx"});
            break;
        case Destination::hardLinkOfSource:
            EXPECT_EQ(namesIn(out), (Names{"a.pcx", "b.pcx"}));
            break;
    }

    switch (row.ends) {
        case Ends::replaced:
            EXPECT_EQ(holds, "the whole result");
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(ran.err, "");
            if (row.signal) {
                EXPECT_EQ(ran.signal, row.signal) << ran.err;
            } else {
                EXPECT_EQ(ran.exitStatus, 0) << ran.err;
            }
            break;
        case Ends::kept:
            EXPECT_EQ(holds, "its old bytes");
            EXPECT_EQ(ran.exitStatus, 1);
            EXPECT_EQ(ran.err, "kam: " + name + ": cannot replace it: " + reason +
                                   "; the complete result is kept in " + kept + "\n");
            break;
        case Ends::incomplete:
            EXPECT_EQ(ran.exitStatus, 1);
            EXPECT_EQ(ran.err, "kam: " + name + ": writing over it failed: " + reason +
                                   "; it is incomplete, and the complete result is kept in " +
                                   kept + "\n");
            break;
        case Ends::cannotWriteIn:
            EXPECT_EQ(holds, "its old bytes");
            EXPECT_EQ(ran.exitStatus, 1);
            EXPECT_EQ(ran.err, "kam: " + name + ": cannot write in " + out.string() + ": " +
                                   reason + "\n");
            break;
        case Ends::noRoom:
            EXPECT_EQ(holds, "its old bytes");
            EXPECT_EQ(ran.exitStatus, 1);
            EXPECT_EQ(ran.err, "kam: " + name + ": " + reason + "\n");
            break;
        case Ends::refused:
            EXPECT_EQ(holds, "its old bytes");
            EXPECT_TRUE(readFile(source) == old) << "the source changed";
            EXPECT_EQ(ran.exitStatus, 1);
            EXPECT_EQ(ran.err,
                      "kam: " + name + ": cannot replace it: it is another name (a hard link) " +
                          "of the source " + source.string() + ", and its folder " +
                          out.string() + " refuses new files (" + reason +
                          "), so the result could only overwrite the source; nothing is "
                          "changed\n");
            break;
    }
}

TEST(Replace, NeverLeavesAPrefixAndKeepsAResultThatDidNotGetIn) {
    using D = Destination;
    using E = Ends;
    const Row rows[] = {
        // The result goes in through the temporary folder.
        {"a folder that refuses new files", "", true, D::other, E::replaced, 0, 0},
        {"one that refuses them in place", "", true, D::source, E::replaced, 0, 0},
        {"EACCES", kRefusing, false, D::other, E::replaced, 0, 0},
        {"EPERM", "mkstemp:EPERM:1:{out}", false, D::other, E::replaced, 0, 0},
        {"a file system that reserves no space", kRefusing + "fallocate:EOPNOTSUPP:1:{out}",
         false, D::other, E::replaced, 0, 0},
        // No space before the copy: the result cannot be made whole.
        {"no space in the temporary folder", kRefusing + "write:ENOSPC:3:{tmp}", false,
         D::other, E::noRoom, ENOSPC, 0},
        // No space for the copy: the reservation fails, nothing changes.
        {"no space on the destination's disk", kRefusing + "fallocate:ENOSPC:1:{out}", false,
         D::other, E::kept, ENOSPC, 0},
        {"no space, in place", kRefusing + "fallocate:ENOSPC:1:{out}", false, D::source,
         E::kept, ENOSPC, 0},
        {"no space, a folder refusing for real", "fallocate:ENOSPC:1:{out}", true, D::other,
         E::kept, ENOSPC, 0},
        {"no quota", kRefusing + "fallocate:EDQUOT:1:{out}", false, D::other, E::kept, EDQUOT,
         0},
        {"a file too large for the file system", kRefusing + "fallocate:EFBIG:1:{out}", false,
         D::other, E::kept, EFBIG, 0},
        {"the first write fails", kRefusing + "write:EIO:1:{out}", false, D::other, E::kept,
         EIO, 0},
        // A write fails after the first change: said so, the result kept.
        {"an I/O error halfway", kRefusing + "write:EIO:2:{out}", false, D::other,
         E::incomplete, EIO, 0},
        {"EFBIG halfway", kRefusing + "write:EFBIG:2:{out}", false, D::other, E::incomplete,
         EFBIG, 0},
        {"an I/O error halfway, in place", kRefusing + "write:EIO:2:{out}", false, D::source,
         E::incomplete, EIO, 0},
        {"an I/O error at the end", kRefusing + "fsync:EIO:1:{out}", false, D::other,
         E::incomplete, EIO, 0},
        // An interrupt during the copy waits until the result is in.
        {"SIGINT halfway", kRefusing + "write:SIGINT:2:{out}", false, D::other, E::replaced, 0,
         SIGINT},
        {"SIGTERM halfway", kRefusing + "write:SIGTERM:2:{out}", false, D::other, E::replaced,
         0, SIGTERM},
        {"SIGHUP halfway", kRefusing + "write:SIGHUP:3:{out}", false, D::other, E::replaced, 0,
         SIGHUP},
        {"SIGINT halfway, in place", kRefusing + "write:SIGINT:2:{out}", false, D::source,
         E::replaced, 0, SIGINT},
        {"SIGTERM while space is reserved", kRefusing + "fallocate:SIGTERM:1:{out}", false,
         D::other, E::replaced, 0, SIGTERM},
        {"SIGINT at the end", kRefusing + "fsync:SIGINT:1:{out}", false, D::other, E::replaced,
         0, SIGINT},
        // The source under another name would get the result: refused.
        {"the source as a hard link", kRefusing, false, D::hardLinkOfSource, E::refused, EACCES,
         0},
        {"the source as a hard link, a folder refusing for real", "", true,
         D::hardLinkOfSource, E::refused, EACCES, 0},
        // A writable folder that has no room for the temporary file: said
        // so, nothing changed.
        {"no space for the temporary file", "mkstemp:ENOSPC:1:{out}", false, D::other,
         E::cannotWriteIn, ENOSPC, 0},
        {"no quota for it", "mkstemp:EDQUOT:1:{out}", false, D::other, E::cannotWriteIn, EDQUOT,
         0},
        {"too many files open", "mkstemp:EMFILE:1:{out}", false, D::other, E::cannotWriteIn,
         EMFILE, 0},
        {"a name too long", "mkstemp:ENAMETOOLONG:1:{out}", false, D::source, E::cannotWriteIn,
         ENAMETOOLONG, 0},
    };
    for (const Row& row : rows) {
        ScratchDir dir;
        runRow(row, dir);
    }
}

// A small file system of its own as the destination's folder (root only,
// who may mount one): the old destination fits, the result does not.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

TEST(Replace, AFullDiskLeavesTheDestinationAsItWas) {
    ScratchDir dir;
    const SmallFileSystem small(dir / "out");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here (not root)";
    ASSERT_GT(resultFile().size(), 64u * 1024);
    for (const Row& row : {
             Row{"a full disk, a folder refusing for real", "", true, Destination::other,
                 Ends::kept, ENOSPC, 0},
             Row{"a full disk, the folder refusing", kRefusing, false, Destination::other,
                 Ends::kept, ENOSPC, 0},
         }) {
        for (const auto& entry : fs::directory_iterator(dir / "out")) fs::remove(entry.path());
        fs::remove_all(dir / "tmp");
        fs::remove(dir / "a.pcx");
        runRow(row, dir);
    }
}

}  // namespace
