#pragma once
// A PCRE2 pattern for the monitor's masking and normalising, which must tell "no match" apart from
// "the engine gave up" (its match limit, invalid UTF-8): the caller then masks the whole value.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor {

class PatternMatch {
public:
    PatternMatch(std::string_view subject, std::vector<std::size_t> offsets)
        : subject_(subject), offsets_(std::move(offsets)) {}
    // The group's text; empty when it took no part.
    std::string_view group(std::size_t index) const;
    std::size_t begin() const { return offsets_[0]; }
    std::size_t end() const { return offsets_[1]; }

private:
    std::string_view subject_;
    std::vector<std::size_t> offsets_;
};

class Pattern {
public:
    // The texts are the program's own; one that doesn't compile makes every use undecided.
    explicit Pattern(std::string_view text);
    ~Pattern();
    Pattern(Pattern&&) noexcept;

    // Whether the pattern matches anywhere; none when undecided.
    std::optional<bool> found_in(std::string_view subject) const;
    // Whether the whole subject matches (the pattern anchors itself); none when undecided.
    std::optional<bool> matches(std::string_view subject) const { return found_in(subject); }
    // Every non-overlapping match, left to right, replaced by what `rewrite` makes of it; none
    // when undecided.
    std::optional<std::string> replace_all(std::string_view subject,
                                           const std::function<std::string(const PatternMatch&)>& rewrite) const;

private:
    struct Code;
    // 1 a match, 0 none, -1 undecided.
    int find(std::string_view subject, std::size_t start, std::vector<std::size_t>& offsets) const;
    std::unique_ptr<Code> code_;
};

} // namespace wyvel::monitor
