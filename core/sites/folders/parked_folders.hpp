#pragma once
// Parking a folder (its sub-folders become sites) and forgetting it again, with the clean-up
// after the sites that went away with it.

#include "core/base/runtime.hpp"
#include "core/base/text/host_names.hpp"
#include "core/engine/engine_error.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

struct Site;

using wyvel::same_path_text;

// Adds the folder to the parked list (once), saves and refreshes. Invalid when it isn't an
// existing folder. Blocks.
engine::EngineResult<void> park_folder(engine::Engine& engine, const std::filesystem::path& folder);

// Takes every equal entry off the parked list (none may match), saves and refreshes. Blocks.
engine::EngineResult<void> unpark_folder(engine::Engine& engine, const std::filesystem::path& folder);

// Invalid, naming the workspaces, while the site still has branch workspaces.
engine::EngineResult<void> workspace_blocks_forget(const engine::Engine& engine, const Site& site);

// Drops the names from the Sites screen's pins, order and groups, saving only when one stood
// there, and announces the state.
engine::EngineResult<void> forget_site(engine::Engine& engine, const std::vector<std::string>& names);

// The whole of forgetting a parked folder: the workspace refusal, unparking, the clean-up of the
// sites that went away and their places in the layout.
asio::awaitable<engine::EngineResult<void>> forget_parked_folder(std::shared_ptr<engine::Engine> engine,
                                                                 std::filesystem::path folder);

} // namespace wyvel::sites
