// The device commands of the input script language, shared by inputscript
// and kamview's headless mode: each line feeds the emulated PC through the
// injection interface.
//
//   port B                 a byte at the keyboard port (then interrupt 9)
//   press SC, release SC   a key's make / break code; e0:SC for an extended key
//   type TEXT              the keys of TEXT on a US keyboard, Shift where needed
//   move X Y               the mouse moves to (X, Y)
//   down B, up B           a button (left, right, middle) goes down / up
//   wheel DY [DX]          the wheel turns DY notches (positive down, towards
//                          the user), a horizontal wheel DX (positive right)
//   tick [N]               N timer ticks (1)
//   interval N             the click detector's double-click interval
//
// Numbers are decimal or 0x-hex; a word that begins with '#' starts a
// comment (except in the text of `type`). A bad line throws ScriptError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kamtools {

struct ScriptError {
    std::string reason;
};

using ScriptWords = std::vector<std::string>;

// The line's words, up to a comment.
ScriptWords splitScriptLine(const std::string& line);

// A decimal or 0x-hex number from min to max.
int64_t scriptNumber(const std::string& word, int64_t min, int64_t max);

// Between `least` and `most` words after the command.
void expectArguments(const ScriptWords& w, std::size_t least, std::size_t most);

// left 0, right 1, middle 2.
int scriptButton(const std::string& word);

// The text of a `type` line (the rest of the line as it stands, '#'
// included); none for any other line.
std::optional<std::string> typeText(const std::string& line);

// Presses and releases the keys of `text`; a character with no key throws
// before any key is sent.
void typeKeys(const std::string& text);

// Runs a device command other than `type`; false when `w` is not one.
bool runDeviceCommand(const ScriptWords& w);

}  // namespace kamtools
