// Bash completion of kam and the tools, sourced into bash with Debian's
// bash-completion as a user's shell has it: what each half-typed command line
// offers.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"

namespace {

using namespace kamtest;

// The test checks that this file exists before it runs any case. A missing package therefore fails
// once, with a clear message, rather than in every case.
constexpr char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

// The words offered for `line` (completed at its end), sorted, one space
// after each.
std::string offered(const ScratchDir& dir, const std::string& line) {
    // The script calls the completer as bash would. The words are split on blanks, and a trailing
    // space adds an empty word, so the completer sees a fresh argument. `complete -p` prints the
    // registration; cutting "complete -F " and everything after the next space leaves the
    // function's name. The function gets the command, the current word and the previous word.
    // Sorting in the C locale puts '-' (0x2D) before 'B' (0x42) before 'a' (0x61), which is the
    // order "-odd.pcx B.PCX a.pcx" in the expected strings.
    const std::string script =
        std::string("source ") + kBashCompletion + " && source " +
        shellQuoted(std::string(KAM_SOURCE_DIR) + "/tools/kam-completion.bash") + R"( &&
COMP_LINE=$1 COMP_POINT=${#1}
read -ra COMP_WORDS <<< "$COMP_LINE"
[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
completer=$(complete -p "${COMP_WORDS[0]}") || exit 1
completer=${completer#complete -F }
"${completer%% *}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
for word in "${COMPREPLY[@]}"; do echo "$word"; done | LC_ALL=C sort | tr '\n' ' ')";
    // Working in the scratch directory limits file completions to the files the test made. --norc
    // and --noprofile keep the user's own shell set-up out. The line arrives as $1 after the $0
    // word "completion", and stderr is merged into the captured output.
    const ShellResult r = shell("cd " + shellQuoted(dir.path().string()) +
                                " && bash --norc --noprofile -c " + shellQuoted(script) +
                                " completion " + shellQuoted(line) + " 2>&1");
    // A failing status is reported, but the output is still returned, so the word comparison shows
    // it too.
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

TEST(Completion, OffersOptionsTheirValuesAndTheFilesEachArgumentWants) {
    ASSERT_TRUE(fs::exists(kBashCompletion)) << "bash-completion is not installed";
    ScratchDir dir;
    fs::create_directory(dir / "pics");
    // These names test distinct rules: an upper-case extension, a PNG, a text file, a name
    // starting with "-", and a file inside a folder that must not be offered at the top level.
    for (const char* file : {"a.pcx", "B.PCX", "c.png", "d.txt", "-odd.pcx", "pics/x.pcx"})
        writeFile(dir / file, {});
    fs::create_directory(dir / "shots");
    struct Case {
        std::string line;
        std::string words;
    };
    // An empty expected string means nothing is offered. A trailing space in a line means
    // completing a new, empty word.
    const Case cases[] = {
        // kam takes no options: pictures and folders, then nothing for the mask.
        {"kam ", "-odd.pcx B.PCX a.pcx pics shots "},
        {"kam a.pcx ", "-odd.pcx B.PCX a.pcx pics shots "},
        {"kam a.pcx bw.pcx ", ""},
        {"pcx2png --", "-- --help --version "},
        // A name beginning with "-" is an option until "--".
        {"pcx2png ", "B.PCX a.pcx pics shots "},
        {"pcx2png -- ", "-odd.pcx B.PCX a.pcx pics shots "},
        {"pcx2png a.pcx ", "c.png pics shots "},
        {"pcxdecode --v", "--version "},
        {"testcard card.pcx ", ""},
        {"pcxshow --w", "--write "},
        {"pcxshow --write ", "and copy not or xor "},
        {"pcxshow --mode ", "320x200 640x200 640x350 640x480 720x348 "},
        {"pcxshow --mode 320x200 a.pcx ", "c.png pics shots "},
        {"pcxshow --palette ", "-odd.pcx B.PCX a.pcx pics shots "},
        {"pcxcanvas --depth ", "1x1 1x4 2x1 8x1 "},
        {"pcxcanvas 64 64 --load 0,0,", "0,0,-odd.pcx 0,0,B.PCX 0,0,a.pcx 0,0,pics 0,0,shots "},
        {"pcxcanvas 64 64 --mono ", "all, "},
        {"pcxcanvas 64 64 --info ", ""},
        {"inputscript ", "B.PCX a.pcx c.png d.txt pics shots "},
        {"kamview --screens ", "pics shots "},
        {"kamview --headless s.txt --screens shots ", "B.PCX a.pcx pics shots "},
        {"kamview --t", "--timing "},
        {"kamview --s", "--screens --size "},
        {"kamview --size ", "1280x1024 1280x720 1920x1080 3840x2160 640x480 800x600 "},
        {"kamview --size 1920x1080 ", "B.PCX a.pcx pics shots "},
    };
    // Each line starts its own bash, so no case sees another's state.
    for (const Case& c : cases) EXPECT_EQ(offered(dir, c.line), c.words) << "line: " << c.line;
}

}  // namespace
