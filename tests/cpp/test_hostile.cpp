// Inputs built to make the validator's work grow faster than the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/graphvet.hpp"

namespace graphvet {
namespace {

ValidationDiagnostic fixable(std::string original, std::string replacement) {
    return ValidationDiagnostic{DiagnosticCode::UnknownNodeLabel, Severity::Error, std::string(1, 'm'),
                                Suggestion{std::move(original), std::move(replacement), std::string(1, 'd')},
                                std::nullopt};
}

TEST(HostileFix, ManyDistinctPairsOverALongQueryGiveNoFix) {
    // 20,000 distinct labels, each with its own fix: 20,000 scans of a
    // 200 KB text is past the budget, so no fixed query is built.
    std::string query = "MATCH (n";
    std::vector<ValidationDiagnostic> diags;
    for (int i = 0; i < 20000; ++i) {
        const std::string number = std::to_string(i);
        std::string label = ":X", replacement = ":Y";
        label += number;
        replacement += number;
        query += label;
        diags.push_back(fixable(label, replacement));
    }
    query += ") RETURN n";
    EXPECT_EQ(build_fixed_query(query, diags), std::nullopt);
}

TEST(HostileFix, FewPairsOverAHugeQueryAreStillApplied) {
    std::string query = "MATCH (n:Persn) RETURN n";
    query.append(std::size_t{10} << 20, ' ');
    auto fixed = build_fixed_query(query, {fixable(":Persn", ":Person"), fixable(":Persn", ":Person")});
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->substr(0, 25), "MATCH (n:Person) RETURN n");
    EXPECT_EQ(fixed->size(), query.size() + 1);
}

}  // namespace
}  // namespace graphvet
