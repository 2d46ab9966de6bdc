// libFuzzer entry point for the generator checks (see checks.hpp).
#include <cstdio>
#include <cstdlib>

#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto failure = graphvet::fuzz::check_generator(std::span<const std::uint8_t>(data, size))) {
        std::fprintf(stderr, "broken property: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
