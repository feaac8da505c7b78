#pragma once
// Writing a folder's wyvel.toml from settings: refused while a secret would go into it, and
// written whole or not at all.

#include "core/engine/engine_error.hpp"
#include "core/project/project_error.hpp"
#include "core/project/file/project_file.hpp"

#include <expected>
#include <filesystem>

namespace wyvel::project {

// The file's mode when it is new: others read a committed file too.
inline constexpr unsigned project_file_mode = 0644;

// The settings as a TOML document, the same bytes for the same settings: what wyvel.toml holds
// after its comment line, and what an import item's digest is taken over. Fails, naming the key,
// on text the TOML writer can't take.
Result<std::string> project_file_text(const ProjectSettings& settings);

// Writes the folder's wyvel.toml and gives its path. Refuses an existing file unless `overwrite`
// (conflict), settings that show a secret (invalid), and text the TOML writer can't take
// (invalid). Blocks.
std::expected<std::filesystem::path, ProjectError> write_project_file(const std::filesystem::path& folder,
                                                                      const ProjectSettings& settings, bool overwrite);

// The engine's form of a project error: its sentence, its status, and an I/O error as its cause.
engine::EngineError project_engine_error(const ProjectError& error);

} // namespace wyvel::project
