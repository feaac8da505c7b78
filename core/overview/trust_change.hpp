#pragma once
// Which part of a trusted folder no longer matches its trust record, so the overview can say
// what changed since the review.

#include "core/overview/overview_checks.hpp"

#include <filesystem>

namespace wyvel::overview {

// None when the folder is trusted, has no record, or its record predates per-part digests.
// Blocks (reads trust.json and the project files).
TrustChange folder_trust_change(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

} // namespace wyvel::overview
