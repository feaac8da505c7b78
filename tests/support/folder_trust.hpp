#pragma once
// Trusting a project folder as the user's review would, by writing its record to trust.json.

#include "core/project/trust_digest.hpp"
#include "core/project/trust_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace wyvel::e2e {

inline void trust(const std::filesystem::path& home, const std::filesystem::path& folder) {
    ASSERT_TRUE(project::grant_folder_trust(home, folder, project::folder_fingerprint(folder), std::nullopt));
}

} // namespace wyvel::e2e
