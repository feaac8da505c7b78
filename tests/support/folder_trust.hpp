#pragma once
// Trusting a project folder as the user's review would, by writing its record to trust.json.

#include "core/config/trust_file.hpp"
#include "core/project/project_file.hpp"
#include "core/project/trust_digest.hpp"
#include "core/project/trust_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace wyvel::e2e {

inline void trust(const std::filesystem::path& home, const std::filesystem::path& folder) {
    const auto path = std::filesystem::canonical(folder);
    const auto project = project::read_project_files(path, "test");
    config::TrustStore store = config::read_trust_file(home);
    project::replace_trust_record(
        store, project::make_trust_record(path, config::folder_identity_key(path).value(),
                                          project::project_trust_digest(path, project),
                                          project::project_trust_digests(path, project), std::nullopt));
    ASSERT_TRUE(config::save_trust_store(home, store));
}

} // namespace wyvel::e2e
