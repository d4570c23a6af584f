// inputscript end to end: scripts in, exactly one line per query out, one
// message and status 2 for the first bad line.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"

namespace {

using namespace kamtest;

// Standard output and standard error are kept apart, so tests can check that answers go only to
// stdout and messages only to stderr.
struct ScriptRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The script is written to a fresh file. It is then passed either as the file argument or as
// standard input, after any options. Stderr goes to a file so that it stays apart from r.out.
ScriptRun runScript(const std::string& script, const std::string& options = "",
                    bool throughStdin = false) {
    ScratchDir dir;
    writeFile(dir / "script.txt", std::vector<uint8_t>(script.begin(), script.end()));
    const std::string errors = (dir / "errors.txt").string();
    std::string command = std::string("'") + INPUTSCRIPT_EXECUTABLE + "' " + options;
    if (throughStdin)
        command += " < '" + (dir / "script.txt").string() + "'";
    else
        command += " '" + (dir / "script.txt").string() + "'";
    const ShellResult r = shell(command + " 2>'" + errors + "'");
    // The errors file is read before the scratch directory goes out of scope at return.
    const auto err = readFile(errors);
    return {r.status, r.out, std::string(err.begin(), err.end())};
}

TEST(InputScript, ASessionThroughEveryQuery) {
    // Typing follows the whole rest of the line, so "type Hi #1" queues H, i, space, '#' and '1'
    // (0x48 0x69 0x20 0x23 0x31). The sixth readkey finds the queue empty and gives 0x0000. The
    // first watched reports enter and leave; the second finds nothing new.
    const ScriptRun r = runScript(R"(# keys, mouse, clicks and polls
start
ticks
tick 3
ticks
press 0x2A
shift
release 0x2A
type Hi #1
readkey
readkey
readkey
readkey
readkey
readkey
press e0:0x53
del
poll 2
release e0:83
poll 2
move 100 50
tick
down left
up left
down left
mouse
clicks
takeclick
clicks
up left
watch 0 0 9 9
move 5 5
move 6 6
move 20 5
watched
watched
readkey
poll 7
pending 7 0x7F
changes 0x0004 0 0 0
changes 0x0104 0 0 0
changes 0 1 0 0
stop
)");
    // Status 0 and an empty stderr mean every line was accepted.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "ticks 0\n"
              "ticks 3\n"
              "shift 0x0002\n"
              "key 0x0048\n"
              "key 0x0069\n"
              "key 0x0020\n"
              "key 0x0023\n"
              "key 0x0031\n"
              "key 0x0000\n"
              "del 1\n"
              "event 2 del 1 value 0x00100000 mouse 0x0000 320 240 shift 0x0000\n"
              "event 2 del 0 value 0x00200000 mouse 0x0000 320 240 shift 0x0000\n"
              "mouse 0x0101 100 50\n"
              "clicks 0x0100\n"
              "click 100 50\n"
              "clicks 0x0000\n"
              "watched enter leave\n"
              "watched\n"
              "key 0x0163\n"
              "event 4 del 0 value 0x00000001 mouse 0x0000 20 5 shift 0x0000\n"
              "pending 0\n"
              "changes 0x00400010\n"
              "changes 0x00010010\n"
              "changes 0x00100000\n");
}

TEST(InputScript, DecimalAndHexAreTheSameAndCommentsEndWords) {
    const ScriptRun hex = runScript("start\npress 0x53 # Del\ndel\nrelease 0X53\ndel\n");
    const ScriptRun dec = runScript("start\npress 83\ndel\nrelease 83#x\n");
    EXPECT_EQ(hex.status, 0);
    EXPECT_EQ(hex.out, "del 1\ndel 0\n");
    EXPECT_EQ(dec.status, 2);
    EXPECT_EQ(dec.out, "del 1\n");
    EXPECT_EQ(dec.err, "inputscript: line 4: not a number: 83#x\n");
}

TEST(InputScript, TypeTakesTheRestOfTheLineHashIncluded) {
    // The text after "type " is 'a', ' ', '#', 'B' (0x61 0x20 0x23 0x42), then 0x0000 once the
    // queue is empty. Shift reads 0x0000 after typing the capital.
    const ScriptRun r =
        runScript("type a #B\nreadkey\nreadkey\nreadkey\nreadkey\nreadkey\nshift\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "key 0x0061\nkey 0x0020\nkey 0x0023\nkey 0x0042\nkey 0x0000\nshift 0x0000\n");
}

TEST(InputScript, SetUpChoosesTheMouseAndTheKeyboard) {
    struct Case {
        const char* setUp;
        const char* expected;
    };
    // "mouse buttons 2" matches the default. Both "absent" and "silent" report no mouse at 0 0.
    // "enhanced off" drops 0x00400000 from the changes word, and a later "enhanced on" restores
    // it.
    const Case cases[] = {
        {"", "mouse 0x0001 7 8\nclicks 0x0000\nchanges 0x00400010\n"},
        {"mouse buttons 2\n", "mouse 0x0001 7 8\nclicks 0x0000\nchanges 0x00400010\n"},
        {"mouse absent\n", "mouse 0x0000 0 0\nclicks 0x0000\nchanges 0x00400010\n"},
        {"mouse silent\n", "mouse 0x0000 0 0\nclicks 0x0000\nchanges 0x00400010\n"},
        {"enhanced off\n", "mouse 0x0001 7 8\nclicks 0x0000\nchanges 0x00000010\n"},
        {"enhanced off\nenhanced on\n", "mouse 0x0001 7 8\nclicks 0x0000\nchanges 0x00400010\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setUp);
        // Set-up lines come before start, which is why they are prepended to the same session.
        const ScriptRun r = runScript(
            std::string(c.setUp) + "start\nmove 7 8\ndown left\nmouse\nclicks\nchanges 4 0 0 0\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(InputScript, TicksCountOnlyWhileTheServicesStand) {
    // The tick before start does not count. "tick 0x10" adds 16, and the tick after stop leaves
    // the count at 16.
    const ScriptRun r = runScript("tick 2\nticks\nstart\ntick 0x10\nticks\nstop\ntick 5\nticks\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ticks 0\nticks 16\nticks 16\n");
}

TEST(InputScript, ReadsStandardInput) {
    // true feeds the script on stdin with no file argument.
    const ScriptRun r = runScript("start\ntype x\nreadkey\n", "", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "key 0x0078\n");
}

TEST(InputScript, TheFirstBadLineEndsTheRunWithItsNumber) {
    struct Case {
        const char* script;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"ticks\n\n# comment\nbogus\nticks\n", "ticks 0\n", "line 4: unknown command: bogus"},
        {"port 256\n", "", "line 1: number out of range: 256"},
        {"port\n", "", "line 1: port: missing argument"},
        {"ticks 1\n", "", "line 1: ticks: too many arguments"},
        {"press 0x80\n", "", "line 1: number out of range: 0x80"},
        {"press e1:0x53\n", "", "line 1: not a number: e1:0x53"},
        {"move 1 x\n", "", "line 1: not a number: x"},
        {"move 1 0x\n", "", "line 1: not a number: 0x"},
        {"down both\n", "", "line 1: not a button (left, right or middle): both"},
        {"start\nwheel 1\nwheel -1 2\nticks\nwheel\n", "ticks 0\n",
         "line 5: wheel: missing argument"},
        {"wheel 1 2 3\n", "", "line 1: wheel: too many arguments"},
        {"wheel 40000\n", "", "line 1: number out of range: 40000"},
        {"start\nmouse absent\n", "", "line 2: mouse: set-up comes before start"},
        {"start\nstop\nenhanced off\n", "", "line 3: enhanced: set-up comes before start"},
        {"enhanced maybe\n", "", "line 1: enhanced: expected on or off: maybe"},
        {"mouse buttons\n", "", "line 1: mouse: missing argument"},
        {"mouse present\n", "", "line 1: mouse: expected absent, silent or buttons N: present"},
        {"start\nstart\n", "", "line 2: start: already started"},
        {"stop\n", "", "line 1: stop: not started"},
        {"watch 0 0 9 9\n", "", "line 1: watch: the services are not started"},
        {"sleep 10\n", "", "line 1: sleep: only with --realtime"},
        {"type caf\xc3\xa9\n", "", "line 1: type: no key for character code 195"},
    };
    // Every case must end with status 2. Stdout holds only the answers from lines before the bad
    // one, and stderr holds one message prefixed "inputscript: ".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const ScriptRun r = runScript(c.script);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, std::string("inputscript: ") + c.err + "\n");
    }
}

TEST(InputScript, RefusesUnknownOptionsAndMissingFiles) {
    const ShellResult option =
        shell(std::string("'") + INPUTSCRIPT_EXECUTABLE + "' --fast </dev/null 2>/dev/null");
    EXPECT_EQ(option.status, 2);
    const ShellResult missing =
        shell(std::string("'") + INPUTSCRIPT_EXECUTABLE + "' /nonexistent/script 2>&1");
    EXPECT_EQ(missing.status, 2);
    // A missing file gives status 2 and the system's error text after the path.
    EXPECT_EQ(missing.out, "inputscript: /nonexistent/script: No such file or directory\n");
}

TEST(InputScript, RealTimeTicksComeWithSleep) {
    const ScriptRun r = runScript("start\nsleep 600\nticks\nstop\n", "--realtime");
    EXPECT_EQ(r.status, 0) << r.err;
    // About 18.2 ticks a second; a loaded machine may lose some, none comes
    // from nowhere.
    unsigned long ticks = 0;
    // Exactly one number must follow "ticks". The bounds leave room on both sides of the expected
    // count, so a loaded machine does not fail the test.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "ticks %lu\n", &ticks), 1) << r.out;
    EXPECT_GE(ticks, 2u);
    EXPECT_LE(ticks, 40u);
}

}  // namespace
