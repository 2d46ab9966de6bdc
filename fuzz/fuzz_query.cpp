// libFuzzer entry point for the query checks (see checks.hpp).
#include <cstdio>
#include <cstdlib>

#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto failure = graphvet::fuzz::check_query(std::string_view(reinterpret_cast<const char*>(data), size))) {
        std::fprintf(stderr, "broken property: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
