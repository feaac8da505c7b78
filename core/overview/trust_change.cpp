#include "core/overview/trust_change.hpp"

#include "core/config/trust_file.hpp"
#include "core/project/project_file.hpp"
#include "core/project/trust_digest.hpp"
#include "core/project/trust_state.hpp"

#include <algorithm>

namespace wyvel::overview {

TrustChange folder_trust_change(const std::filesystem::path& data_dir, const std::filesystem::path& folder) {
    const auto store = config::read_trust_file(data_dir);
    const auto resolved = project::resolve_trust_folder(folder);
    if (!resolved) return TrustChange::none;
    auto record = std::ranges::find(store.folders, resolved->path.string(), &config::TrustRecord::path);
    if (record == store.folders.end()) return TrustChange::none;
    if (record->identity != resolved->identity) return TrustChange::folder;
    if (!record->parts) return TrustChange::none;
    const auto fresh = project::project_trust_digests(folder, project::read_project_files(folder, "test"));
    if (fresh.runs != record->parts->runs) return TrustChange::runs;
    if (fresh.env != record->parts->env) return TrustChange::env;
    if (fresh.folder != record->parts->folder) return TrustChange::folder;
    return TrustChange::none;
}

} // namespace wyvel::overview
