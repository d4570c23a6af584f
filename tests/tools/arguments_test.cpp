// Every tool's command line as a Unix user expects it, end to end: --help and
// --version, unknown options, "--" before names that begin with "-", "-" for
// standard input and output where a tool reads or writes one picture, and
// one line per failure naming the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using namespace kamtest;
using Bytes = std::vector<uint8_t>;

// status stays -1 unless a run sets it.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command in the current directory, standard error kept apart.
ToolRun run(const std::string& command) {
    // Standard error goes to a file in a separate scratch directory, so the test directory's
    // listings never show it. The parentheses make the redirect cover the whole command, pipes
    // included.
    ScratchDir errors;
    const std::string file = (errors / "stderr.txt").string();
    const ShellResult r = shell("(" + command + ") 2>" + shellQuoted(file));
    const Bytes err = readFile(file);
    return {r.status, r.out, std::string(err.begin(), err.end())};
}

// Returns the whole text when it has no newline.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

struct Tool {
    const char* name;
    const char* path;
};

// The executables' paths come from build-time macros.
const Tool kTools[] = {
    {"pcx2png", PCX2PNG_EXECUTABLE},     {"testcard", TESTCARD_EXECUTABLE},
    {"pcxdecode", PCXDECODE_EXECUTABLE}, {"pcxshow", PCXSHOW_EXECUTABLE},
    {"pcxcanvas", PCXCANVAS_EXECUTABLE}, {"inputscript", INPUTSCRIPT_EXECUTABLE},
    {"kamview", KAMVIEW_EXECUTABLE},
};

class ToolArguments : public ::testing::Test {
protected:
    // Every test runs with dir as its current directory, so relative names and any stray output
    // land there.
    void SetUp() override { dir.chdir(); }
    ScratchDir dir;
};

TEST_F(ToolArguments, HelpAndVersionGoToStandardOutputWithStatusZero) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const std::string exe = shellQuoted(tool.path);
        for (const char* help : {"--help", "-h"}) {
            const ToolRun r = run(exe + " " + help + " < /dev/null");
            EXPECT_EQ(r.status, 0);
            // rfind(…, 0) == 0 checks that the output starts with "usage: " and the tool's name.
            EXPECT_EQ(r.out.rfind(std::string("usage: ") + tool.name + " ", 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
        // Anywhere among the options, before "--".
        const ToolRun late = run(exe + " x.pcx --help < /dev/null");
        EXPECT_EQ(late.status, 0);
        EXPECT_EQ(late.out.rfind("usage: ", 0), 0u);

        const ToolRun version = run(exe + " --version < /dev/null");
        EXPECT_EQ(version.status, 0);
        // The macro is a string literal, joined to " (kam) " at compile time.
        EXPECT_EQ(version.out, std::string(tool.name) + " (kam) " KAM_PROJECT_VERSION "\n");
        EXPECT_EQ(version.err, "");

        // Standard output that cannot be written is a failure, said.
        const ToolRun full = run(exe + " --version > /dev/full");
        // Writing to /dev/full fails with no space left, so status 1 and the message are expected.
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err,
                  std::string(tool.name) + ": standard output: No space left on device\n");
        // Neither help, version nor a failed write may leave a file in dir.
        EXPECT_TRUE(dir.list().empty()) << "a file was made";
    }
}

TEST_F(ToolArguments, UnknownOptionsAreUsageErrorsAndNeverFileNames) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const std::string exe = shellQuoted(tool.path);
        // "-5" checks that something looking like a negative number is still refused as an option.
        for (const std::string option : {"--no-such-option", "-x", "-5"}) {
            SCOPED_TRACE(option);
            const ToolRun r = run(exe + " " + option + " a.pcx b.png < /dev/null");
            // Status 2 marks usage errors, apart from the status 1 of runtime failures checked
            // elsewhere.
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(firstLine(r.err), std::string(tool.name) + ": unknown option " + option);
            EXPECT_NE(r.err.find("usage: "), std::string::npos);
            // Neither a.pcx nor b.png may be created.
            EXPECT_TRUE(dir.list().empty()) << "a file was made";
        }
    }
}

TEST_F(ToolArguments, DashAloneIsRefusedWhereNoPictureComesFromStandardInput) {
    // In each command, "-" stands where these tools take no picture from standard input or output.
    const std::pair<const char*, std::string> runs[] = {
        {"pcxshow", shellQuoted(PCXSHOW_EXECUTABLE) + " - screen.png"},
        {"pcxcanvas", shellQuoted(PCXCANVAS_EXECUTABLE) + " - 10"},
        {"kamview", shellQuoted(KAMVIEW_EXECUTABLE) + " --headless s.txt --screens shots -"},
    };
    for (const auto& [name, command] : runs) {
        SCOPED_TRACE(name);
        const ToolRun r = run(command + " < /dev/null");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(
            firstLine(r.err),
            std::string(name) +
                ": - (standard input or output) is not taken here; ./- names a file called -");
        EXPECT_TRUE(dir.list().empty());
    }
}

TEST_F(ToolArguments, NamesBeginningWithADashFollowTwoDashes) {
    // Without "--", "-in.pcx" would be parsed as options.
    writeFile(dir / "-in.pcx", pcxFile(randomPicture(24, 10, 4)));
    writeFile(dir / "-script.txt", Bytes{'t', 'i', 'c', 'k', 's', '\n'});
    fs::create_directory(dir / "shots");
    writeFile(dir / "view.txt", Bytes{'s', 'h', 'o', 't', ' ', 'a', '\n'});
    struct Case {
        const char* name;
        std::string command;
        const char* made;  // a file the run makes, or nullptr
    };
    const Case cases[] = {
        {"pcx2png", shellQuoted(PCX2PNG_EXECUTABLE) + " -- -in.pcx -out.png", "-out.png"},
        {"testcard", shellQuoted(TESTCARD_EXECUTABLE) + " -- -card.pcx 16 8", "-card.pcx"},
        {"pcxdecode", shellQuoted(PCXDECODE_EXECUTABLE) + " -- -in.pcx", nullptr},
        {"pcxshow", shellQuoted(PCXSHOW_EXECUTABLE) + " --mode 320x200 -- -in.pcx -screen.png",
         "-screen.png"},
        {"pcxcanvas", shellQuoted(PCXCANVAS_EXECUTABLE) + " --load 0,0,-in.pcx --info -- 30 20",
         nullptr},
        {"inputscript", shellQuoted(INPUTSCRIPT_EXECUTABLE) + " -- -script.txt", nullptr},
        {"kamview",
         shellQuoted(KAMVIEW_EXECUTABLE) + " --headless view.txt --screens shots -- -in.pcx",
         "shots/a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(c.command + " < /dev/null");
        EXPECT_EQ(r.status, 0) << r.err;
        // Runs with nullptr write only to standard output, so no file is checked.
        if (c.made) {
            EXPECT_TRUE(fs::exists(dir / c.made));
        }
    }
    // "--help" after "--" is a name like any other.
    const ToolRun named = run(shellQuoted(PCXDECODE_EXECUTABLE) + " -- --help");
    // A missing file is a runtime failure (1), not a usage error (2).
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err, "pcxdecode: --help: No such file or directory\n");
}

TEST_F(ToolArguments, DashReadsStandardInputAndWritesStandardOutput) {
    // A 16-colour picture, and an 8-bit one whose colours are at the end of
    // the file, which a pipe cannot seek to.
    writeFile(dir / "card.pcx", pcxFile(runsPicture(300, 40, 9)));
    fs::copy_file(fs::path(KAM_SOURCE_DIR) / "tests/data/real/allegro-planet.pcx",
                  dir / "planet.pcx");
    fs::create_directory(dir / "tmp");
    // TMPDIR points at tmp, so the temporary copy of standard input can be checked for afterwards.
    const std::string env = "TMPDIR=" + shellQuoted((dir / "tmp").string()) + " ";
    const std::string pcx2png = env + shellQuoted(PCX2PNG_EXECUTABLE);
    const std::string pcxdecode = env + shellQuoted(PCXDECODE_EXECUTABLE);
    for (const char* picture : {"card.pcx", "planet.pcx"}) {
        SCOPED_TRACE(picture);
        // The named-file output is the reference that the piped runs must match byte for byte.
        ASSERT_EQ(run(pcx2png + " " + picture + " named.png").status, 0);
        const ToolRun piped = run("cat " + std::string(picture) + " | " + pcx2png + " - -");
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "");
        const Bytes named = readFile(dir / "named.png");
        EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), named);
        EXPECT_EQ(run("cat " + std::string(picture) + " | " + pcx2png + " - in.png").status, 0);
        EXPECT_EQ(readFile(dir / "in.png"), named);
        const ToolRun out = run(pcx2png + " " + picture + " -");
        EXPECT_EQ(Bytes(out.out.begin(), out.out.end()), named);

        const ToolRun sum = run(pcxdecode + " " + picture);
        ASSERT_EQ(sum.status, 0);
        const ToolRun pipedSum = run("cat " + std::string(picture) + " | " + pcxdecode + " -");
        EXPECT_EQ(pipedSum.status, 0);
        EXPECT_EQ(pipedSum.out, sum.out);
    }
    // The copy of standard input is gone afterwards.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));

    // "-" makes testcard write to standard output, which must equal the file it writes when given
    // a name.
    const ToolRun card = run(shellQuoted(TESTCARD_EXECUTABLE) + " - 40 30");
    EXPECT_EQ(card.status, 0);
    ASSERT_EQ(run(shellQuoted(TESTCARD_EXECUTABLE) + " named.pcx 40 30").status, 0);
    EXPECT_EQ(Bytes(card.out.begin(), card.out.end()), readFile(dir / "named.pcx"));
}

TEST_F(ToolArguments, AnInterruptedReadOfStandardInputLeavesNoCopy) {
    // Each run is in the same shell: fd 3 holds the fifo open, so the tool's read blocks. The loop
    // polls up to 100 × 0.05 s for the copy to appear, counts it, then sends SIGTERM. 143 is 128 +
    // 15, the shell's status for a SIGTERM death, and the final count must be 0.
    fs::create_directory(dir / "tmp");
    for (const char* tool : {PCX2PNG_EXECUTABLE, PCXDECODE_EXECUTABLE}) {
        SCOPED_TRACE(tool);
        const std::string args = std::string(tool) == PCX2PNG_EXECUTABLE ? " - out.png" : " -";
        // Standard input, a pipe this shell holds open, stays empty until
        // the tool is stopped, while its copy exists.
        const ToolRun r =
            run("rm -f in; mkfifo in; exec 3<>in; TMPDIR=tmp " + shellQuoted(tool) + args +
                " < in & tool=$!; for i in $(seq 100); do [ -n \"$(ls tmp)\" ] "
                "&& break; sleep 0.05; done; ls tmp | wc -l; kill -TERM $tool; "
                "wait $tool; echo status $?; exec 3>&-; rm in; ls tmp | wc -l");
        EXPECT_EQ(r.out, "1\nstatus 143\n0\n");
    }
    // The fifo is removed by the command, so only tmp may remain.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"tmp"});
}

TEST_F(ToolArguments, EachFailureIsOneLineNamingItsFile) {
    writeFile(dir / "card.pcx", pcxFile(runsPicture(300, 40, 9)));
    Bytes cut = pcxFile(runsPicture(300, 40, 9));
    // Half the file's bytes leaves 20 of the 40 scan lines complete, as the expected message
    // states.
    cut.resize(cut.size() / 2);
    writeFile(dir / "cut.pcx", cut);
    PcxOptions narrow;
    // One byte per line is too few for a 9-pixel width, which the message says needs 2.
    narrow.bytesPerLine = 1;
    writeFile(dir / "narrow.pcx", pcxFile(randomPicture(9, 2, 1), narrow));
    const std::string pcx2png = shellQuoted(PCX2PNG_EXECUTABLE);
    const std::string pcxdecode = shellQuoted(PCXDECODE_EXECUTABLE);
    const std::string testcard = shellQuoted(TESTCARD_EXECUTABLE);
    const std::pair<std::string, std::string> cases[] = {
        {pcx2png + " card.pcx /dev/full", "pcx2png: /dev/full: No space left on device\n"},
        {pcx2png + " card.pcx - > /dev/full",
         "pcx2png: standard output: No space left on device\n"},
        {"echo hello | " + pcx2png + " - out.png", "pcx2png: standard input: not a PCX file\n"},
        {pcx2png + " narrow.pcx out.png",
         "pcx2png: narrow.pcx: bad PCX header (1 byte per line; the width needs 2)\n"},
        {pcxdecode + " missing.pcx", "pcxdecode: missing.pcx: No such file or directory\n"},
        {pcxdecode + " cut.pcx",
         "pcxdecode: cut.pcx: picture data ends early (20 of 40 scan lines complete)\n"},
        {"head -c 100 card.pcx | " + pcxdecode + " -",
         "pcxdecode: standard input: not a PCX picture (shorter than a 128-byte header)\n"},
        {testcard + " /dev/full", "testcard: /dev/full: No space left on device\n"},
        {testcard + " - > /dev/full", "testcard: standard output: No space left on device\n"},
    };
    for (const auto& [command, err] : cases) {
        SCOPED_TRACE(command);
        const ToolRun r = run(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
    }
    // No failure may leave an output file such as out.png.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"card.pcx", "cut.pcx", "narrow.pcx"}));
}

// What a tool writes to standard output either gets there, or the run ends
// with status 1 and one line saying so (a full disk, a closed descriptor),
// in every tool that writes there; nothing takes standard output's place.
TEST_F(ToolArguments, LostStandardOutputEndsEveryToolWithStatusOneAndOneLine) {
    writeFile(dir / "card.pcx", pcxFile(randomPicture(64, 40, 3)));
    writeFile(dir / "ticks.txt", Bytes{'t', 'i', 'c', 'k', 's', '\n'});
    writeFile(dir / "save.txt", Bytes{'t', 'y', 'p', 'e', ' ', 's', '\n'});
    // A snapshot of the inputs, compared after each case.
    const auto made = dir.list();
    struct Case {
        const char* tool;
        std::string command;
    };
    const Case cases[] = {
        {"pcxdecode", shellQuoted(PCXDECODE_EXECUTABLE) + " card.pcx"},
        {"pcxcanvas", shellQuoted(PCXCANVAS_EXECUTABLE) + " 100 100 --info"},
        {"pcxcanvas", shellQuoted(PCXCANVAS_EXECUTABLE) + " 100 100 --load 0,0,card.pcx --mono 0,-"},
        {"pcxcanvas",
         shellQuoted(PCXCANVAS_EXECUTABLE) + " 100 100 --load 0,0,card.pcx --mono all,-"},
        {"inputscript", shellQuoted(INPUTSCRIPT_EXECUTABLE) + " ticks.txt"},
        {"kamview",
         shellQuoted(KAMVIEW_EXECUTABLE) + " --headless save.txt --screens shots card.pcx"},
        {"testcard", shellQuoted(TESTCARD_EXECUTABLE) + " -"},
        {"pcx2png", shellQuoted(PCX2PNG_EXECUTABLE) + " card.pcx -"},
    };
    struct Loss {
        const char* redirect;
        const char* reason;
    };
    const Loss losses[] = {
        {"> /dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Written somewhere that takes it: the output, nothing said.
        const ToolRun good = run(c.command);
        EXPECT_EQ(good.status, 0) << good.err;
        EXPECT_EQ(good.err, "");
        // Each case must write something, or the lost-output checks would prove nothing.
        EXPECT_FALSE(good.out.empty());
        for (const Loss& loss : losses) {
            SCOPED_TRACE(loss.redirect);
            const ToolRun lost = run(c.command + " " + loss.redirect);
            EXPECT_EQ(lost.status, 1);
            EXPECT_EQ(lost.err, std::string(c.tool) + ": standard output: " + loss.reason + "\n");
        }
        // No file took standard output's place (none named "-"); a save
        // and its shots aside.
        fs::remove_all(dir / "shots");
        // The save file kamview writes starts with "card-view", so it is removed before comparing.
        for (const std::string& name : dir.list())
            if (name.rfind("card-view", 0) == 0) fs::remove(dir / name);
        EXPECT_EQ(dir.list(), made);
    }
}

}  // namespace
