/*
 * Shapes text into names that fit a folder, a host label or a database. A branch is first reduced
 * by host_label_from_name, and an empty result becomes a refusal in the functions that return
 * expected; fit_label then cuts what is too long. Hashes are taken from the raw branch, not from
 * its label, so two long branches that reduce to the same label still get different names.
 */
#include "core/workspaces/naming.hpp"

#include "core/base/hash.hpp"
#include "core/project/host_names.hpp"

#include <fmt/format.h>

#include <cctype>

namespace wyvel::workspaces {
namespace {

std::string no_letters(std::string_view branch) {
    return fmt::format("{} has no letters or numbers Quenlo can use in an address.", branch);
}

std::string trim_dashes(std::string text) {
    while (!text.empty() && text.back() == '-') text.pop_back();
    return text;
}

} // namespace

std::string short_hash(std::string_view text) {
    const auto digest = sha256(text);
    return to_hex(digest).substr(0, 8);
}

std::string fit_label(std::string_view label, std::string_view source, std::size_t limit) {
    if (label.size() <= limit) return std::string(label);
    // The hash suffix takes 9 characters, so below 10 there is no room for it and the front is
    // simply cut.
    if (limit < 10) return trim_dashes(std::string(label.substr(0, limit)));
    // With a limit of 63, a 70-character label keeps 54, loses trailing dashes so that no double
    // dash forms, and gains 9.
    return trim_dashes(std::string(label.substr(0, limit - 9))) + "-" + short_hash(source);
}

bool is_reserved_device_name(std::string_view name) {
    const auto stem = name.substr(0, name.find('.'));
    std::string lower;
    for (char c : stem) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
           std::isdigit(static_cast<unsigned char>(lower[3]));
}

std::string workspace_folder_label(std::string_view branch) {
    const auto label = project::host_label_from_name(branch);
    if (label.empty()) return {};
    auto fitted = fit_label(label, branch, 63);
    if (is_reserved_device_name(fitted)) fitted += "-" + short_hash(branch);
    return fitted;
}

std::expected<std::filesystem::path, std::string> workspaces_folder(const std::filesystem::path& repo_top) {
    auto top = repo_top;
    // A trailing slash leaves no filename, so /srv/shop/ is first taken back to /srv/shop, which
    // gives /srv/.shop-workspaces. A bare / still has no name after this and is refused.
    if (!top.has_filename()) top = top.parent_path();
    const auto parent = top.parent_path();
    if (top.filename().empty() || parent.empty() || parent == top) {
        return std::unexpected(fmt::format(
            "{} has no folder around it to hold branch workspaces. Move the repository into a folder first.",
            repo_top.string()));
    }
    return parent / ("." + top.filename().string() + "-workspaces");
}

std::expected<std::filesystem::path, std::string> workspace_folder_for_branch(const std::filesystem::path& repo_top,
                                                                              std::string_view branch) {
    const auto label = workspace_folder_label(branch);
    if (label.empty()) return std::unexpected(no_letters(branch));
    auto folder = workspaces_folder(repo_top);
    if (!folder) return folder;
    return *folder / label;
}

std::expected<std::string, std::string> workspace_site_name(std::string_view site, std::string_view branch) {
    // The result has to stay within 63 characters. A 61-character site leaves the branch a limit
    // of 1; at 62 nothing is left, and beyond that the unsigned subtraction below would wrap.
    if (site.size() >= 62) {
        return std::unexpected(
            fmt::format("{}'s name is too long to add a branch to it. Rename the site first.", site));
    }
    const auto label = project::host_label_from_name(branch);
    if (label.empty()) return std::unexpected(no_letters(branch));
    return fit_label(label, branch, 62 - site.size()) + "-" + std::string(site);
}

std::string database_name_from_site(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '-' || c == '.') c = '_';
    }
    return out;
}

} // namespace wyvel::workspaces
