#pragma once
// What a hand-over to the local model may touch: its task, the paths it reads and writes, and the
// branch workspace it writes in.

#include "core/config/site_links.hpp"
#include "core/engine/engine_error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::chat {

// The normalised path, or the sentence why the model can't have it.
std::variant<std::string, std::string> check_hand_over_path(std::string_view path);

struct HandOverAsk {
    std::string task;
    std::vector<std::string> read;
    std::vector<std::string> write;
};
// The cleaned task and paths, or the sentence of the first rule broken.
std::variant<HandOverAsk, std::string> check_delegate_paths(std::string_view task, const std::vector<std::string>& read,
                                                           const std::vector<std::string>& write);

struct DelegateWorkspace {
    config::Workspace entry;
    std::filesystem::path folder;
    std::filesystem::path site_folder;
};
// The workspace the model may write in; with `expected`, it must still have that folder.
engine::EngineResult<DelegateWorkspace> check_delegate_workspace(const engine::Engine& engine, const std::string& name,
                                                                 const std::optional<std::filesystem::path>& expected);

} // namespace wyvel::chat
