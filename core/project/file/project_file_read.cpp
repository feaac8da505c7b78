// Reading a folder's two project files from disk and laying the local one over the committed
// one. A file that can't be used is never half used: it voids both files' settings.

#include "core/codec/toml_source.hpp"
#include "core/project/file/plain_file.hpp"
#include "core/project/file/project_file_toml.hpp"
#include "core/project/text_helpers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace wyvel::project {
namespace {

namespace fs = std::filesystem;

ReadFailure couldnt_read(FileName file, std::string_view error, bool in_text = false) {
    return {in_text, fmt::format("{} couldn't be read: {}. Quenlo uses this site's own settings until it's fixed.",
                                 file_name_text(file), error)};
}
ReadFailure is_link(FileName file) {
    return {false, fmt::format("{} is a link to another file, so Quenlo didn't read it. Make it a regular file.",
                               file_name_text(file))};
}
ReadFailure not_a_file(FileName file) {
    return {false, fmt::format("{} isn't a file, so Quenlo didn't read it.", file_name_text(file))};
}
ReadFailure too_large(FileName file) {
    return {false, fmt::format("{} is larger than {} KB, so Quenlo didn't read it.", file_name_text(file),
                               project_file_limit / 1024)};
}

// Keys and string values, keys in sorted order (toml++'s own), through arrays and tables.
std::optional<HiddenChar> hidden_in_text(std::string_view text) {
    std::size_t pos = 0;
    while (auto c = decode_next(text, pos)) {
        if (is_hidden_char(*c)) return HiddenChar{{}, *c};
    }
    return std::nullopt;
}

std::optional<HiddenChar> hidden_in_node(const toml::node& node, const std::string& path) {
    if (const auto* text = node.as_string()) {
        if (auto found = hidden_in_text(text->get())) return HiddenChar{path, found->code};
    } else if (const auto* table = node.as_table()) {
        for (const auto& [key, value] : *table) {
            const std::string inner = path.empty() ? std::string(key.str()) : path + "." + std::string(key.str());
            if (auto found = hidden_in_text(key.str())) return HiddenChar{inner, found->code};
            if (auto found = hidden_in_node(value, inner)) return found;
        }
    } else if (const auto* array = node.as_array()) {
        for (const toml::node& element : *array) {
            if (auto found = hidden_in_node(element, path)) return found;
        }
    }
    return std::nullopt;
}

struct ReadFile {
    FileName file;
    std::optional<ProjectSettings> settings;
};

} // namespace

std::optional<HiddenChar> find_hidden_char(const toml::table& table) { return hidden_in_node(table, {}); }

FileReadOutcome read_project_file_text(const fs::path& path, FileName file) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        int error = errno;
        if (error == ENOENT) return FileAbsent{};
        return couldnt_read(file, std::error_code(error, std::generic_category()).message());
    }
    if (S_ISLNK(st.st_mode)) return is_link(file);
    // Only regular files: a FIFO or device planted in a site folder is no project file either.
    if (!S_ISREG(st.st_mode)) return not_a_file(file);
    if (static_cast<std::uint64_t>(st.st_size) > project_file_limit) return too_large(file);

    auto opened = open_plain_file(path);
    if (!opened) {
        if (opened.error().failure == OpenFailure::link) return is_link(file);
        return couldnt_read(file, opened.error().code.message());
    }
    struct stat opened_st {};
    if (::fstat(opened->get(), &opened_st) != 0) return couldnt_read(file, "its details couldn't be read");
    // The path may have been swapped for something else after the first look.
    if (!S_ISREG(opened_st.st_mode)) return not_a_file(file);

    auto bytes = read_bounded(opened->get(), project_file_limit + 1);
    if (!bytes) return couldnt_read(file, bytes.error().code().message());
    if (bytes->size() > project_file_limit) return too_large(file);
    if (!valid_utf8(*bytes))
        return ReadFailure{false, fmt::format("{} isn't UTF-8 text, so Quenlo didn't read it.", file_name_text(file))};

    auto table = codec::parse_toml(*bytes);
    if (!table) {
        std::optional<std::size_t> line;
        if (table.error().position) line = table.error().position->line;
        return couldnt_read(file, line_error_text(table.error().message, line), true);
    }
    if (auto hidden = find_hidden_char(*table)) {
        return ReadFailure{true,
                           fmt::format("{} has a hidden character ({}) in {}, so what Quenlo shows could differ from "
                                       "what it runs. Remove it; Quenlo uses this site's own settings until then.",
                                       file_name_text(file), code_point_text(hidden->code),
                                       escape_for_message(hidden->path))};
    }
    return std::move(*table);
}

ProjectFile read_project_files(const fs::path& folder, std::string_view tld) {
    ProjectFile out;
    std::vector<ReadFile> read;
    for (FileName file : {FileName::committed, FileName::local}) {
        auto outcome = read_project_file_text(folder / file_name_text(file), file);
        if (std::holds_alternative<FileAbsent>(outcome)) continue;
        (file == FileName::committed ? out.has_committed : out.has_local) = true;
        if (auto* failure = std::get_if<ReadFailure>(&outcome)) {
            out.problems.push_back({{}, failure->text, file});
            if (!out.failure) out.failure = std::move(*failure);
            continue;
        }
        ProblemContext context{std::string(tld), file, &out.problems};
        read.push_back({file, project_file_problems(std::get<toml::table>(outcome), context)});
    }
    if (out.failure) return out;

    for (ReadFile& each : read) {
        if (each.file == FileName::committed) {
            out.settings = std::move(*each.settings);
            continue;
        }
        ProjectSettings& merged = out.settings;
        ProjectSettings& local = *each.settings;
        const auto take = [&](std::optional<std::string>& target, std::optional<std::string>& value, const char* key) {
            if (!value) return;
            target = std::move(value);
            out.local_keys.insert(key);
        };
        take(merged.php, local.php, "php");
        take(merged.node, local.node, "node");
        take(merged.docroot, local.docroot, "docroot");
        if (local.secure) {
            merged.secure = local.secure;
            out.local_keys.insert("secure");
        }
        for (std::string& alias : local.aliases) {
            if (std::find(merged.aliases.begin(), merged.aliases.end(), alias) != merged.aliases.end()) continue;
            out.local_keys.insert("aliases." + alias);
            merged.aliases.push_back(std::move(alias));
        }
        for (auto& [name, declared] : local.services) {
            out.local_keys.insert("services." + name);
            merged.services[name] = std::move(declared);
        }
        for (auto& [name, declared] : local.processes) {
            out.local_keys.insert("processes." + name);
            merged.processes[name] = std::move(declared);
        }
        for (auto& [name, value] : local.env) {
            out.local_keys.insert("env." + name);
            merged.env[name] = std::move(value);
        }
    }
    return out;
}

} // namespace wyvel::project
