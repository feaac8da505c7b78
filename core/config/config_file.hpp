#pragma once
// Reading and writing config.toml. Everything here blocks; code on the runtime calls it through
// run_blocking.

#include "core/base/result.hpp"
#include "core/config/config.hpp"
#include "core/config/config_error.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::config {

// A site variable the load dropped because sites may no longer set it.
struct RemovedSiteVariable {
    std::string site;
    std::string key;

    bool operator==(const RemovedSiteVariable&) const = default;
};

struct LoadedConfig {
    Config config;
    std::vector<RemovedSiteVariable> removed;  // sites in name order, variables in name order
};

// One notification per site about the variables the load removed, sites in name order: its id
// ("env-removed:{site}") and its text.
struct RemovedVariablesNotice {
    std::string id;
    std::string text;

    bool operator==(const RemovedVariablesNotice&) const = default;
};
std::vector<RemovedVariablesNotice> removed_variables_notices(const std::vector<RemovedSiteVariable>& removed);

// Larger files are refused unread.
inline constexpr std::size_t max_config_bytes = std::size_t{16} << 20;

// Reads the data directory's config.toml. A missing file gives the defaults and writes nothing.
// Unreadable or non-UTF-8 text is an Io error naming the file; text that doesn't read as the
// record is a Parse error. Refused site variables and service extensions other than "postgis"
// are dropped with a warning; the file is left as it is until the next save.
ConfigResult<LoadedConfig> load_config(const std::filesystem::path& data_dir);

// Reads the text of config.toml as the record, clamping retention counts with a warning. The
// error's message is the TOML error text (position, the line and the message).
Result<Config> parse_config_toml(std::string_view text);

// The record as config.toml's text, in the file's key order with its omissions.
Result<std::string> config_toml(const Config& config);

// Replaces config.toml with the record: a private temporary file, fsync, rename. On failure the
// old file is untouched.
ConfigResult<void> save_config(const Config& config, const std::filesystem::path& data_dir);

// Whether config.toml changed (identity, size or time) since this process last read or wrote it,
// and if so, reads it into `live` so that the next save keeps the edit. An edit that can't be
// read is moved aside as config.toml.bad-<time> with a warning, and `live` stays as it was.
// A file this process never read is never compared.
bool take_hand_edit(Config& live, const std::filesystem::path& data_dir);

// Takes a hand edit first, then applies `change` to a copy of `live`, saves the copy and only then
// puts it in place, so a save that fails leaves the settings in memory as they were.
ConfigResult<void> change_config(Config& live, const std::filesystem::path& data_dir,
                                 const std::function<void(Config&)>& change);

} // namespace wyvel::config
