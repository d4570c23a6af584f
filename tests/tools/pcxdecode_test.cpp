// pcxdecode, the benchmark's decode floor: it must decode a whole picture
// and fail, as kam does, on one whose data ends early.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/fixtures.h"

namespace {

using namespace kamtest;

// Quotes the executable and the picture path in single quotes for the shell, and sends standard
// error to the given file so the test can read the message afterwards.
std::string decodeCommand(const fs::path& pcx, const std::string& errors) {
    return std::string("'") + PCXDECODE_EXECUTABLE + "' '" + pcx.string() + "' 2>" + errors;
}

// Every byte of the short copy is a byte of the whole file, so the two runs differ only in the
// missing picture data.
TEST(PcxDecode, DecodesAWholePictureAndRefusesAShortOne) {
    ScratchDir dir;
    const auto file = pcxFile(runsPicture(900, 30, 2));
    writeFile(dir / "whole.pcx", file);
    // Dropping the last 40 bytes cuts into the picture data itself, which must end the run with
    // status 1.
    writeFile(dir / "short.pcx", std::vector<uint8_t>(file.begin(), file.end() - 40));
    const std::string errors = (dir / "errors.txt").string();

    const ShellResult whole = shell(decodeCommand(dir / "whole.pcx", errors));
    EXPECT_EQ(whole.status, 0);
    // A whole picture prints exactly eight lowercase hexadecimal digits and a newline, and nothing
    // on standard error.
    EXPECT_TRUE(std::regex_match(whole.out, std::regex("[0-9a-f]{8}\n"))) << whole.out;
    EXPECT_EQ(readFile(errors).size(), 0u);

    const ShellResult cut = shell(decodeCommand(dir / "short.pcx", errors));
    // A failed decode prints nothing on standard output and names the cause on standard error.
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, "");
    const auto message = readFile(errors);
    EXPECT_NE(std::string(message.begin(), message.end()).find("picture data ends early"),
              std::string::npos);
}

}  // namespace
