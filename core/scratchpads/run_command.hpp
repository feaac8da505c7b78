#pragma once
// A run request made into one command: the runner files in place, the code saved in the run's
// folder, the runtime program the site's driver needs, and the variables that tell the runner
// where the code is, where its events go and which site and driver it runs for.

#include "core/base/runtime.hpp"
#include "core/scratchpads/drivers.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::scratchpads {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct RunCommand {
    std::filesystem::path runners_dir;
    std::filesystem::path code_path;
    std::filesystem::path events_path;
    EnvList env;
    std::filesystem::path program;
    std::vector<std::string> args;
    std::optional<std::string> stdin_text;     // JavaScript families
    std::optional<std::filesystem::path> go_source;
};

// <data>/generated/scratch, where every run brings the runners up to date.
std::filesystem::path runners_dir(const std::filesystem::path& data_dir);
// Writes each runner that is missing or differs from the built-in text.
Status write_runner_files(const std::filesystem::path& dir);

// The first `name` on the list's PATH, or "{display} isn't installed. Install it in Runtimes,
// then run this again."
std::expected<std::filesystem::path, std::string> find_runtime_program(std::string_view name, std::string_view display,
                                                                       const EnvList& env);

// Node's arguments: typescript input from 22 on, tsx when the project has it.
std::vector<std::string> node_run_arguments(const std::filesystem::path& site_folder, std::optional<unsigned> major);

// The command, or the sentence that says why there is none. May install the site's PHP line.
asio::awaitable<std::expected<RunCommand, std::string>> prepare_run_command(std::shared_ptr<engine::Engine> engine,
                                                                           std::filesystem::path run_folder,
                                                                           std::string code, sites::Site site,
                                                                           ScratchpadDriver driver);

// "PHP 8.2", "Node 20", "Go": the runtime the site's runs use, as the driver view shows it.
std::string runtime_label(const engine::Engine& engine, const sites::Site& site, ScratchpadDriver driver);

} // namespace wyvel::scratchpads
