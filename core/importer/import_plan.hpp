#pragma once
// Working out, without changing anything, what another tool's setup would bring into Quenlo:
// each item the user may tick, what is already there, what couldn't be read and what is left out
// and why. Reads folders and small files. Blocks.

#include "core/importer/import_records.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::config {
struct Config;
}

namespace wyvel::importer {

// A site Quenlo serves now.
struct QuenloSite {
    std::string name;
    std::filesystem::path folder;
};

ImportPlan plan_import(const ToolSetup& setup, const config::Config& config, const std::vector<std::string>& installed_php,
                       const std::vector<QuenloSite>& quenlo_sites);

// The item's digest made from its content, the content kept for applying, the item appended.
void push_plan_item(ImportPlan& plan, ImportItem item, ImportAction content);

// "HTTPS and PHP 8.3", "HTTPS", "PHP 8.3" or "".
std::string settings_detail(bool https, const std::optional<std::string>& php);

// 16 lower-case hex digits over the item's kind and content.
std::string item_digest(const ImportAction& content);

} // namespace wyvel::importer
