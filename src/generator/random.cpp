/*
 * Turns a seed, 32 bytes or a saved state into four state words, then derives bounded draws from
 * them. All draws advance the state through next_u64, so how many outputs a draw takes is part of
 * the reproducible sequence.
 */
#include "generator/random.hpp"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace graphvet {

namespace {

// Advances the caller's counter, then scrambles it by invertible steps, so the four words of
// from_seed differ and cannot all be zero.
std::uint64_t splitmix64_next(std::uint64_t& x) noexcept {
    x += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

using u128 = unsigned __int128;

}  // namespace

std::expected<void, std::string> fill_from_os(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver fewer bytes than asked, hence the loop; a signal just causes a
        // retry.
        ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

RandomSource RandomSource::from_seed(std::uint64_t seed) noexcept {
    State s{};
    for (auto& word : s) word = splitmix64_next(seed);
    return RandomSource(s);
}

RandomSource RandomSource::from_bytes(std::span<const std::uint8_t, 32> bytes) noexcept {
    State s{};
    for (std::size_t w = 0; w < 4; ++w) {
        std::uint64_t word = 0;
        // Shifts make the word independent of host byte order: bytes 01 02 and six zeros give
        // 0x0201.
        for (std::size_t b = 0; b < 8; ++b) word |= std::uint64_t{bytes[w * 8 + b]} << (8 * b);
        s[w] = word;
    }
    if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0) return from_seed(0);
    return RandomSource(s);
}

std::optional<RandomSource> RandomSource::from_state(const State& s) noexcept {
    if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0) return std::nullopt;
    return RandomSource(s);
}

std::expected<RandomSource, std::string> RandomSource::from_entropy(EntropyFill fill) {
    std::array<std::uint8_t, 32> bytes{};
    auto filled = fill(bytes);
    if (!filled) return std::unexpected("from_os_rng failed: " + filled.error());
    return from_bytes(bytes);
}

std::uint64_t RandomSource::next_u64() noexcept {
    const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
    // Saved before s_[1] changes; the steps below depend on their order.
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return result;
}

std::uint32_t RandomSource::index(std::uint32_t n) noexcept {
    const std::uint64_t m = std::uint64_t{next_u32()} * n;
    const std::uint64_t hi = m >> 32;
    const std::uint64_t lo = m & 0xffffffffULL;
    // A second draw can add at most n - 1, so a carry is possible only above this bound. For n =
    // 6, a first output of 715827882 gives hi 0 and lo 4294967292; a carry of 4 or 5 then makes
    // the result 1.
    if (lo <= (std::uint64_t{1} << 32) - n) return static_cast<std::uint32_t>(hi);
    const std::uint64_t carry = (std::uint64_t{next_u32()} * n) >> 32;
    return static_cast<std::uint32_t>(lo + carry >= (std::uint64_t{1} << 32) ? hi + 1 : hi);
}

std::size_t RandomSource::index_of(std::size_t n) noexcept {
    if (n <= 0xffffffffULL) return index(static_cast<std::uint32_t>(n));
    return static_cast<std::size_t>(integer(0, static_cast<std::uint64_t>(n) - 1));
}

std::uint64_t RandomSource::integer(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t r = b - a + 1;
    if (r == 0) return next_u64();  // the whole 64-bit range
    const u128 m = u128{next_u64()} * r;
    const std::uint64_t hi = static_cast<std::uint64_t>(m >> 64);
    const std::uint64_t lo = static_cast<std::uint64_t>(m);
    // Unsigned wrap makes 0 - r equal 2^64 - r, the same test as in index.
    if (lo <= 0 - r) return a + hi;
    const u128 carry = (u128{next_u64()} * r) >> 64;
    return (u128{lo} + carry >= (u128{1} << 64)) ? a + hi + 1 : a + hi;
}

std::vector<std::uint32_t> RandomSource::sample(std::uint32_t n, std::uint32_t k) {
    std::vector<std::uint32_t> out;
    out.reserve(k);
    // Needs k <= n; a larger k wraps j past n and yields an empty list.
    for (std::uint32_t j = n - k; j < n; ++j) {
        const std::uint32_t t = index(j + 1);
        for (auto& x : out) {
            if (x == t) {
                // Earlier picks are all below j, so j is new. With n = 5, k = 3, draws 1, 1, 4
                // build [1], [3, 1], [3, 1, 4].
                x = j;
                break;
            }
        }
        out.push_back(t);
    }
    return out;
}

}  // namespace graphvet
