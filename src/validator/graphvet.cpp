#include "validator/graphvet.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

namespace graphvet {

namespace {

// Replaces every non-overlapping occurrence of `from` in `text`, scanning
// left to right; `from` is never empty here.
std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

using Pair = std::pair<std::string_view, std::string_view>;

struct PairHash {
    std::size_t operator()(const Pair& p) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(p.first);
        return a ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

}  // namespace

std::optional<std::string> build_fixed_query(std::string_view query,
                                             const std::vector<ValidationDiagnostic>& diagnostics) {
    std::vector<Pair> pairs;
    std::unordered_set<Pair, PairHash> seen;
    bool any_error = false;
    for (const auto& d : diagnostics) {
        if (d.severity != Severity::Error) continue;
        any_error = true;
        if (!d.suggestion) return std::nullopt;  // one unfixable error disables the fix
        Pair pair{d.suggestion->original, d.suggestion->replacement};
        if (seen.insert(pair).second) pairs.push_back(pair);
    }
    if (!any_error) return std::nullopt;

    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.first.size() > b.first.size(); });
    std::string text(query);
    for (const auto& [from, to] : pairs) {
        // An empty original occurs everywhere and nowhere in particular:
        // there is nothing sensible to replace, so such a pair is skipped.
        if (from.empty()) continue;
        text = replace_all(text, from, to);
    }
    return text;
}

}  // namespace graphvet
