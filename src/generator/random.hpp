#pragma once
// The generator's random source: xoshiro256++ seeded through SplitMix64, and
// the draws built on it. Every draw is fixed bit for bit, so a seed gives the
// same sequence on every platform and in every process.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace graphvet {

// Fills the buffer with random bytes, or returns the reason it could not.
using EntropyFill = std::expected<void, std::string> (*)(std::span<std::uint8_t> out);

// Reads random bytes from the operating system (getrandom).
std::expected<void, std::string> fill_from_os(std::span<std::uint8_t> out);

class RandomSource {
public:
    using State = std::array<std::uint64_t, 4>;

    // Four SplitMix64 steps from `seed` fill s0..s3.
    static RandomSource from_seed(std::uint64_t seed) noexcept;
    // 32 bytes read as four little-endian words; an all-zero block (a state
    // xoshiro cannot leave) is replaced by the state of seed 0.
    static RandomSource from_bytes(std::span<const std::uint8_t, 32> bytes) noexcept;
    // 32 bytes from `fill`; on failure, "from_os_rng failed: " and the reason.
    static std::expected<RandomSource, std::string> from_entropy(EntropyFill fill = fill_from_os);
    // The source whose state() is `s`, to go on from a saved state; none for
    // the all-zero state, which no source reaches.
    static std::optional<RandomSource> from_state(const State& s) noexcept;

    const State& state() const noexcept { return s_; }

    std::uint64_t next_u64() noexcept;
    // The upper half of the next 64-bit output.
    std::uint32_t next_u32() noexcept { return static_cast<std::uint32_t>(next_u64() >> 32); }

    // Uniform in [0, n) for 1 <= n < 2^32 (widening multiply with one
    // correction draw when the low half lands in the biased zone).
    std::uint32_t index(std::uint32_t n) noexcept;
    // Uniform in [0, n) for any n >= 1; equals index(n) when n < 2^32.
    std::size_t index_of(std::size_t n) noexcept;
    // Uniform in [a, b], a <= b, by the 128-bit widening multiply.
    std::uint64_t integer(std::uint64_t a, std::uint64_t b) noexcept;
    // Probability 1/2: the top bit of a 64-bit output.
    bool coin() noexcept { return (next_u64() >> 63) != 0; }
    // Probability 1/4: a 64-bit output with its top two bits clear.
    bool quarter() noexcept { return next_u64() < (std::uint64_t{1} << 62); }
    // k distinct indices of [0, n) by Floyd's method, in the order built.
    std::vector<std::uint32_t> sample(std::uint32_t n, std::uint32_t k);

private:
    explicit RandomSource(const State& s) noexcept : s_(s) {}
    State s_;
};

}  // namespace graphvet
