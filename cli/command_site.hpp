#pragma once
// Which site a command means: the one named (by id, or by an address a user is likely to type), or
// the one whose folder holds the current folder.

#include "core/api/records/site_records.hpp"
#include "core/client/exchange.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::cli {

// Picks among sites the state already lists.
client::ClientResult<sites::SiteView> pick_command_site(const std::vector<sites::SiteView>& sites,
                                                        const std::optional<std::string>& name,
                                                        const std::filesystem::path& current_folder);

// Reads a fresh state, then picks.
asio::awaitable<client::ClientResult<sites::SiteView>> resolve_command_site(std::filesystem::path endpoint,
                                                                            std::optional<std::string> name,
                                                                            std::filesystem::path current_folder);

// Whether `inner` is `folder` or lies inside it, by whole path components.
bool folder_holds(const std::filesystem::path& folder, const std::filesystem::path& inner);

// "/v1/sites/{id}/{tail}" with the id percent-encoded.
std::string site_route(const sites::SiteView& site, std::string_view tail);

// The site's address as the daemon gave it, with the proxy's port; built without a port from an
// answer that has none.
std::string site_url(const sites::SiteView& site);

// The address suffix the sites use ("test" unless the first site says otherwise).
std::string site_suffix(const sites::SiteView& site);

} // namespace wyvel::cli
