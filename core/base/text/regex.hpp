#pragma once
// Regular expressions through PCRE2, in UTF mode with Unicode classes (\w matches any letter),
// and with limits on how much work one match may do. A compiled pattern is immutable and can be
// shared between threads.

#include "core/base/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel {

struct RegexMatch {
    // Group 0 is the whole match; a group that took no part is none.
    std::vector<std::optional<std::string>> groups;
};

class Regex {
public:
    // Fails with the library's message and the offset in the pattern.
    static Result<Regex> compile(std::string_view pattern);

    // The first match in `subject`. Invalid UTF-8 in the subject, or a match that runs into the
    // limits, counts as no match.
    std::optional<RegexMatch> search(std::string_view subject) const;
    bool found_in(std::string_view subject) const { return search(subject).has_value(); }

    // Steps and backtracking depth one match may use.
    static constexpr std::uint32_t match_limit = 1'000'000;
    static constexpr std::uint32_t depth_limit = 10'000;

private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

} // namespace wyvel
