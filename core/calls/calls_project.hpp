#pragma once
// A site's calls kept as YAML files in a folder of its project, so they can live in its
// repository: the folder's layout and file names, writing the collection there (leaving alone any
// file changed by hand since Quenlo wrote it), and reading it back. Directories are opened one
// component at a time without following links, so a link inside the folder can't lead a write
// out of the site.

#include "core/base/result.hpp"
#include "core/calls/call_records.hpp"
#include "core/engine/engine_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::calls {

// What Quenlo knows of one site's calls folder.
struct ProjectState {
    std::string text;                          // the folder as the user gave it, relative to the site
    std::filesystem::path folder;              // the site's folder joined with it
    std::map<std::string, std::string> hashes;  // relative path -> digest as last written or read
    std::vector<std::string> conflicts;         // files changed on disk since
    std::optional<std::string> error;
    bool over_limits = false;  // shown, but written only when the user keeps Quenlo's calls
};

struct ProjectTable {
    std::mutex lock;
    std::map<std::string, ProjectState> sites;
};

struct PlannedFile {
    std::string path;
    std::string text;
};

std::string name_slug(std::string_view name);
std::string calls_file_digest(std::string_view bytes);
// The site's folder joined with `text`; refused unless it stays inside the site's folder.
Result<std::filesystem::path> check_calls_folder_path(const std::filesystem::path& site_folder, std::string_view text);
std::vector<PlannedFile> plan_calls_folder(const SiteCalls& collection);
// A block-style YAML text of a JSON value.
std::string yaml_text(const nlohmann::ordered_json& value);

// Reads the folder into a collection for `site`; a file that can't be read is the error sentence.
// Records without a usable id of their own get one derived from the site and the file's path.
Result<SiteCalls> read_calls_folder(const std::filesystem::path& folder, const std::string& site,
                                    std::map<std::string, std::string>& hashes);

// Appends to `read` (a folder's collection) what the stored collection has that it lacks; a stored
// record whose id the folder uses for something else gets a fresh id. Ids and names of the read
// records never change, but an environment's whose name a different one already has. True when
// anything was appended.
bool merge_stored_calls(SiteCalls& read, SiteCalls stored, const std::function<std::string(char)>& new_id);

// The site a folder's collection.yml names; none without the file or a name in it.
Result<std::optional<std::string>> read_collection_site(const std::filesystem::path& folder);
// Writes the collection into a folder without tying it to a site; a file already there that
// holds something else is refused before anything is written. The collection.yml is replaced: the
// caller has found that it names no site.
Status write_calls_folder(const std::filesystem::path& folder, const SiteCalls& collection);

// Ties the site's calls to a folder of its project (writing them there) or, without one, unties.
engine::EngineResult<CallsView> set_site_calls_folder(engine::Engine& engine, const std::string& site,
                                                      std::optional<std::string> folder);
// Reads the folder again ("file", or nothing), or writes Quenlo's calls over it ("mine").
engine::EngineResult<CallsView> reload_site_calls_folder(engine::Engine& engine, const std::string& site,
                                                         std::optional<api::calls::ReloadKeep> keep);
// The first use after a start reads the folder the site's settings name.
void ensure_calls_project(engine::Engine& engine, const std::string& site);
// After a change in Quenlo: writes the site's calls to its folder, when it has one.
void sync_calls_project(engine::Engine& engine, const std::string& site);

} // namespace wyvel::calls
