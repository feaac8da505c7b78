#pragma once
// The engine's side of importing: where the other tools' folders are, the plan made on the
// blocking pool, applying the ticked items one by one, and a database dump restored into one of
// Quenlo's own services.

#include "core/api/bodies/project_bodies.hpp"
#include "core/base/result.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/importer/import_records.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::importer {

// $HOME (else the user database) and $XDG_CONFIG_HOME (else ~/.config).
engine::EngineResult<ImportRoots> find_other_tool_settings();

// Herd, Valet and Flock, in this order, where their settings file is. Blocks.
std::vector<Found> found_tools(const ImportRoots& roots);

asio::awaitable<engine::EngineResult<ImportPlan>> plan_import_job(std::shared_ptr<engine::Engine> engine, Source source);

// Builds the plan again and applies the chosen items whose digest still matches; every failure
// is an entry of the report, never an error of the whole.
asio::awaitable<engine::EngineResult<ImportReport>> apply_import(std::shared_ptr<engine::Engine> engine, Source source,
                                                                 std::vector<api::Chosen> chosen);

// The command line that dumps one database of another tool's server; nothing is run.
engine::EngineResult<api::DumpCommand> dump_command(const api::DumpCommandBody& body);

// The name of the service the dump is being restored into.
asio::awaitable<engine::EngineResult<std::string>> import_database(std::shared_ptr<engine::Engine> engine,
                                                                   api::ImportDatabaseBody body);

} // namespace wyvel::importer
