#pragma once
// Which model file the language jobs load: the chosen (or recommended) model, still published in
// the signed builds list, with its file on disk.

#include "core/base/runtime.hpp"
#include "core/models/models_state.hpp"
#include "core/runtimes/builds_manifest.hpp"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::models {

struct ChosenModel {
    std::filesystem::path path;
    std::string template_;
    std::uint32_t context = 0;
    std::string id;
    bool small_model = false;
};

// The manifest's models that exist for this system: an allowed licence, files, each with a
// SHA-256 and an address in Quenlo's models folder.
std::vector<runtimes::Model> valid_model_entries(std::vector<runtimes::Model> models);
std::filesystem::path model_file_path(const engine::Engine& engine, std::string_view sha256);
// Keeps the catalogue (or why there is none) for the models view, which never waits for a fetch.
void remember_catalogue(engine::Engine& engine,
                        const downloads::InstallResult<std::shared_ptr<const runtimes::Manifest>>& got);

// The model, or the sentence to show.
asio::awaitable<std::variant<ChosenModel, std::string>> resolve_chosen_model(std::shared_ptr<engine::Engine> engine);

// What the endpoint loads and the name its answers give.
struct EndpointModel {
    std::string name;
    ModelLoad load;
};
asio::awaitable<std::variant<EndpointModel, std::string>> endpoint_model_file(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::models
