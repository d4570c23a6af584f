// Replays every stored input of every fuzz target: the seed corpora
// (fuzz/corpus/<target>/) and the inputs that once made a target fail
// (tests/data/fuzz-regressions/<target>/). A target aborts on a broken
// promise; a crash or sanitizer report fails the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class Replay : public testing::TestWithParam<kamfuzz::NamedTarget> {};

TEST_P(Replay, SeedsAndRegressionsPass) {
    const fs::path root(KAM_SOURCE_DIR);
    const std::string name = GetParam().name;
    const auto seeds = inputsOf(root / "fuzz" / "corpus" / name);
    const auto found = inputsOf(root / "tests" / "data" / "fuzz-regressions" / name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << name;
    for (const auto& list : {seeds, found}) {
        for (const fs::path& file : list) {
            SCOPED_TRACE(file.string());
            const std::vector<uint8_t> bytes = bytesOf(file);
            EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, testing::ValuesIn(kamfuzz::kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
