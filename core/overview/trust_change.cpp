#include "core/overview/trust_change.hpp"

#include "core/config/trust_file.hpp"
#include "core/project/file/project_file.hpp"
#include "core/project/trust_state.hpp"

namespace wyvel::overview {

TrustChange folder_trust_change(const std::filesystem::path& data_dir, const std::filesystem::path& folder) {
    const auto store = config::read_trust_file(data_dir);
    const auto part = project::trust_record_parts(store.folders, folder, project::read_project_files(folder, "test"));
    if (!part) return TrustChange::none;
    switch (*part) {
    case project::ChangedBecause::runs: return TrustChange::runs;
    case project::ChangedBecause::env: return TrustChange::env;
    case project::ChangedBecause::folder: return TrustChange::folder;
    }
    return TrustChange::none;
}

} // namespace wyvel::overview
