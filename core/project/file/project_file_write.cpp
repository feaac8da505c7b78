#include "core/project/file/project_file_write.hpp"

#include "core/config/env_names.hpp"
#include "core/platform/files.hpp"
#include "core/project/command_secrets.hpp"
#include "core/project/text_helpers.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace wyvel::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view file_name = "wyvel.toml";

std::unexpected<ProjectError> refused(ProjectError::Kind kind, std::string text, std::error_code code = {}) {
    return std::unexpected(ProjectError{kind, std::move(text), code});
}

// The first kind of secret the settings show, as the sentence that refuses the write.
std::optional<std::string> secret_sentence(const ProjectSettings& settings) {
    const std::string tail = fmt::format("so Quenlo didn't write {}. Keep secrets in .env.", file_name);
    auto sentence = [&](const std::vector<std::string>& names, std::string_view one, std::string_view several) {
        return fmt::format(fmt::runtime(names.size() == 1 ? one : several), join_english_list(names), tail);
    };
    std::vector<std::string> names;
    for (const auto& [name, value] : settings.env)
        if (config::looks_like_secret(name, value).verdict != config::SecretVerdict::not_secret) names.push_back(name);
    if (!names.empty()) return sentence(names, "{} looks like a secret, {}", "{} look like secrets, {}");

    for (const auto& [name, process] : settings.processes)
        if (command_shows_secret(process.command)) names.push_back(name);
    if (!names.empty())
        return sentence(names, "The command of process {} looks like it has a secret in it, {}",
                        "The commands of processes {} look like they have secrets in them, {}");

    for (const auto& [name, process] : settings.processes)
        if (process.name && command_shows_secret(*process.name)) names.push_back(name);
    if (!names.empty())
        return sentence(names, "The name of process {} looks like it has a secret in it, {}",
                        "The names of processes {} look like they have secrets in them, {}");
    return std::nullopt;
}

} // namespace

std::expected<fs::path, ProjectError> write_project_file(const fs::path& folder, const ProjectSettings& settings,
                                                         bool overwrite) {
    const fs::path target = folder / file_name;
    struct stat st {};
    if (!overwrite && ::lstat(target.c_str(), &st) == 0)
        return refused(ProjectError::Kind::conflict,
                       fmt::format("{} already exists in {}. Add --force to replace it.", file_name, folder.string()));
    if (auto secret = secret_sentence(settings)) return refused(ProjectError::Kind::invalid, std::move(*secret));

    auto text = project_settings_toml(settings);
    if (!text)
        return refused(ProjectError::Kind::invalid,
                       fmt::format("Quenlo couldn't write {}: {}.", file_name, text.error().message()));
    if (auto written = platform::write_atomically(target, *text, project_file_mode); !written)
        return refused(ProjectError::Kind::io,
                       fmt::format("Quenlo couldn't write {}: {}", file_name, written.error().message()),
                       written.error().code());
    return target;
}

engine::EngineError project_engine_error(const ProjectError& error) {
    std::optional<std::string> cause;
    if (error.code) cause = error.code.message();
    return engine::EngineError::wrap(engine::EngineErrorKind::project,
                                     engine::SubsystemError{error.text, std::move(cause), error.status()});
}

} // namespace wyvel::project
