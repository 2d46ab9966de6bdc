// libFuzzer entry point for the query checks (see checks.hpp).
#include <cstdio>
#include <cstdlib>

#include "checks.hpp"

// The parser builds its prediction tables (one set per dialect) and the
// checks their validators on first use; doing that here keeps the one-time
// cost out of the first input's time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)graphvet::fuzz::check_query("MATCH (n) RETURN n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto failure = graphvet::fuzz::check_query(std::string_view(reinterpret_cast<const char*>(data), size))) {
        std::fprintf(stderr, "broken property: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
