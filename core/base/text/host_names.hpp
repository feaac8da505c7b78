#pragma once
// Turning folder names and typed names into host labels, document roots into folders inside a
// site, and comparing folder paths. Pure text work except path_eq_b's fallback.

#include "core/base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wyvel {

// Lower-case ASCII letters and digits; every other run of characters becomes one dash; dashes
// trimmed at both ends. Possibly empty.
std::string host_label_from_name(std::string_view text);

// The host label of a name a user typed ("Shop.test." gives "shop"), or the sentence to show.
Result<std::string> check_site_name(std::string_view text, std::string_view tld);

// A folder inside the site: "" for a blank text, "." for the site folder itself, else a relative
// path with forward slashes; a path that could leave the site gives the sentence to show.
Result<std::string> docroot_inside_site(std::string_view text);

// A label of 1 to 63 characters, as a site name must be.
bool usable_label(std::string_view label);

// The host label a link, workspace or folder name gives: a leading "www." dropped when more
// follows, then the label; none when that is not usable.
std::optional<std::string> label_for_entry_name(std::string_view name);

// The site candidate of one entry of a parked folder (label, full path): none for a hidden entry
// or one whose name gives no usable label.
std::optional<std::pair<std::string, std::filesystem::path>> parked_entry_site(const std::filesystem::path& entry);

// Whether two paths name the same folder: the same text, or the same components. Letter case
// counts: two folders that differ only in case are different folders here.
bool path_eq_b(const std::filesystem::path& a, const std::filesystem::path& b);

// path_eq_b, or both lead to one folder once every link is resolved. Blocks.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether two paths are equal component by component, as given: letter case counts, a trailing
// separator or a "." doesn't, nothing is resolved on disk. The parked list is searched this way.
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace wyvel
