#pragma once
// Release version texts ("8.4.12", "8.5.0RC2", "8.5.0alpha1") turned into keys that order
// numerically, pre-releases before their release. The one comparison of version texts the code
// base uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel {

enum class VersionStage { alpha, beta, rc, release };

struct VersionKey {
    std::vector<std::uint64_t> parts;  // at least one
    VersionStage stage = VersionStage::release;
    std::uint64_t stage_number = 0;

    // A shorter equal prefix is smaller: 8.4 < 8.4.0.
    auto operator<=>(const VersionKey&) const = default;
};

// None when the text isn't a version text; no trimming, case-sensitive.
std::optional<VersionKey> parse_version_parts(std::string_view text);

// True exactly when both texts parse and `a` is newer than `b`.
bool compare_versions(std::string_view a, std::string_view b);

// The preview minor line, which only a preview choice picks.
inline constexpr std::string_view preview_php_line = "8.6";

// The newest text of the kind asked (the preview line alone, or everything but it); a text that
// doesn't parse ranks below every version, and among equals the later one wins.
std::optional<std::string> newest_version_text(const std::vector<std::string>& texts, bool preview);

} // namespace wyvel
