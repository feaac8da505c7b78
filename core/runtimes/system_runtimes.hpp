#pragma once
// Runtime lines that this system's packages provide. "Installing" such a line makes its folder
// under runtimes/ a set of links to the packaged programs, once dpkg says the package is there;
// the daemon never runs the package manager itself.

#include "core/base/result.hpp"
#include "core/downloads/install_error.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::runtimes {

// One link inside the line's folder; "{}" in the target stands for the line.
struct PackagedLink {
    std::string_view link;
    std::string_view target;
    bool required = false;
};

struct PackagedRuntime {
    std::string_view name;          // "Node"
    std::string_view folder;        // its folder under runtimes/
    std::string_view package;       // whose version names the line
    std::string_view exact_package; // whose version is the exact one; "{}" stands for the line
    int line_parts = 2;             // 1: a major (Node), 2: a minor line
    std::span<const PackagedLink> links;
};

std::span<const PackagedRuntime> packaged_runtimes();

// A line the system offers, as dpkg reported it.
struct SystemLine {
    std::string name;
    std::string line;
    std::string exact;
    const PackagedRuntime* row = nullptr;
};

// What the source reads of the system; tests replace both.
struct SystemSource {
    std::filesystem::path root = "/";
    // Installed packages among the names, with their dpkg versions.
    std::function<Result<std::map<std::string, std::string, std::less<>>>(std::span<const std::string_view>)> query;
};

// The lines the installed packages give, in table order. Blocking (asks dpkg).
Result<std::vector<SystemLine>> probe_system_lines(const SystemSource& source);

// The line's folder under `runtimes_dir`.
std::filesystem::path system_line_folder(const std::filesystem::path& runtimes_dir, const SystemLine& line);

// Checks the package again, links the line's folder (assembled beside it and swapped in) and
// writes its VERSION. Blocking.
downloads::InstallResult<void> link_system_line(const SystemLine& line, const std::filesystem::path& runtimes_dir,
                                                const SystemSource& source);

// Whether the line's folder exists with its required programs.
bool system_line_installed(const std::filesystem::path& runtimes_dir, const SystemLine& line);

// The packaged composer, linked as <bin_dir>/composer.phar (a PHP script runs the same either way).
// Nothing when the package isn't installed. Blocking.
downloads::InstallResult<bool> link_system_composer(const std::filesystem::path& bin_dir, const SystemSource& source);

} // namespace wyvel::runtimes
