#pragma once
// Files served from a site's document root stay inside the site's folder: a document root that
// leads out through a link is refused, request paths can't climb out, and every file found is
// checked again with its links resolved.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::proxy {

namespace fs = std::filesystem;

// Each "%" with two hex digits becomes that byte, once; then invalid UTF-8 becomes U+FFFD.
std::string decode_request_path(std::string_view path);

// The request path decoded and joined onto `docroot`. Both "/" and "\" separate components;
// "." is skipped; "..", and names that begin with "." other than ".well-known", refuse the path.
std::optional<fs::path> docroot_candidate(const fs::path& docroot, std::string_view request_path);
// The same as text, for a look in the file cache: a path made only to be read as text again costs
// the split into its parts.
std::optional<std::string> docroot_candidate_text(const fs::path& docroot, std::string_view request_path);

// Whether `path`, links resolved, lies in `root`, links resolved; compared by whole components,
// letter case included. False when either can't be resolved.
bool path_within_root(const fs::path& root, const fs::path& path);

// None, or the sentence refusing a document root that is, or runs through, a link outside `root`.
std::optional<std::string> check_no_links(const fs::path& root, std::string_view relative);
std::optional<std::string> check_docroot_links(const sites::Site& site);

// The site folder joined with the kind's document root.
fs::path document_root(const sites::Site& site);

// The file for a request path: the candidate itself, or its index.html; only inside `folder`.
std::optional<fs::path> static_index_for_path(const fs::path& folder, const fs::path& docroot,
                                              std::string_view request_path);
// For a site that answers every unknown path with its index.html.
std::optional<fs::path> static_fallback_index(std::optional<fs::path> found, const fs::path& docroot,
                                              const sites::Site& site);

} // namespace wyvel::proxy
