// The fuzz targets' checks over every saved input of fuzz/regressions/<target>/
// (inputs the fuzzers once broke, plus hand-made edge cases), so the normal
// test run keeps them fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/checks.hpp"

namespace graphvet::fuzz {
namespace {

namespace fs = std::filesystem;

// Sorting gives the files a stable order, since a directory iterator promises none. A missing
// folder gives an empty list, not an error; subfolders are not searched.
std::vector<fs::path> inputs_in(const fs::path& dir) {
    std::vector<fs::path> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_bytes(const fs::path& path) {
    // Binary mode keeps the bytes as saved, with no newline translation on platforms that do it.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A filled Failure means a broken property. An unknown target also returns one, so a folder added
// to the list in run_all without a branch here fails at its first input.
Failure run(const std::string& target, const std::string& bytes) {
    if (target == "query") return check_query(bytes);
    if (target == "schema_json") return check_schema_json(bytes);
    if (target == "generator")
        return check_generator({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return "unknown target folder " + target;
}

void run_all(const fs::path& root) {
    // Counted over all three targets together: one empty folder passes, but a wrong root, where
    // nothing is found, fails.
    std::size_t seen = 0;
    for (const std::string target : {"query", "schema_json", "generator"}) {
        for (const auto& path : inputs_in(root / target)) {
            ++seen;
            const auto failure = run(target, read_bytes(path));
            EXPECT_FALSE(failure.has_value()) << path << ": " << failure.value_or("");
        }
    }
    EXPECT_GT(seen, 0U) << "no saved inputs under " << root;
}

TEST(FuzzRegressions, SavedInputsKeepEveryProperty) { run_all(fs::path(GRAPHVET_FUZZ_DIR) / "regressions"); }

}  // namespace
}  // namespace graphvet::fuzz
