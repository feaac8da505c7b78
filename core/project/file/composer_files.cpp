#include "core/project/file/composer_files.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/config/bounded_file.hpp"

namespace wyvel::project {
namespace {

const nlohmann::json* member(const nlohmann::json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

void add_member_names(const nlohmann::json* value, std::set<std::string>& out) {
    if (!value || !value->is_object()) return;
    for (const auto& [name, unused] : value->items()) out.insert(name);
}

// The lock's packages, then its dev packages.
template <typename Visit>
void for_each_lock_package(const nlohmann::json& lock, Visit visit) {
    for (const char* list : {"packages", "packages-dev"}) {
        const auto* packages = member(lock, list);
        if (!packages || !packages->is_array()) continue;
        for (const auto& package : *packages) visit(package);
    }
}

} // namespace

nlohmann::json read_json_file(const std::filesystem::path& path) {
    auto bytes = config::read_file_bounded(path, composer_file_limit);
    if (!bytes || utf8_lossy(*bytes) != *bytes) return nullptr;
    auto parsed = codec::parse_json(*bytes);
    if (!parsed) return nullptr;
    return std::move(*parsed);
}

std::optional<std::string> composer_php_require(const std::filesystem::path& folder) {
    const auto composer = read_json_file(folder / "composer.json");
    const auto* php = member(composer, "require") ? member(*member(composer, "require"), "php") : nullptr;
    if (!php || !php->is_string()) return std::nullopt;
    return php->get<std::string>();
}

std::set<std::string> composer_requirements(const std::filesystem::path& folder) {
    const auto composer = read_json_file(folder / "composer.json");
    const auto lock = read_json_file(folder / "composer.lock");

    std::set<std::string> required;
    add_member_names(member(composer, "require"), required);
    add_member_names(member(composer, "require-dev"), required);
    for_each_lock_package(lock, [&](const nlohmann::json& package) { add_member_names(member(package, "require"), required); });
    add_member_names(member(lock, "platform"), required);
    add_member_names(member(lock, "platform-dev"), required);

    std::set<std::string> provided;
    if (const auto* config = member(composer, "config")) add_member_names(member(*config, "platform"), provided);
    add_member_names(member(composer, "provide"), provided);
    add_member_names(member(composer, "replace"), provided);
    add_member_names(member(lock, "platform-overrides"), provided);
    for_each_lock_package(lock, [&](const nlohmann::json& package) {
        add_member_names(member(package, "provide"), provided);
        add_member_names(member(package, "replace"), provided);
    });

    std::set<std::string> out;
    for (const auto& name : required)
        if (!provided.contains(name)) out.insert(name);
    return out;
}

} // namespace wyvel::project
