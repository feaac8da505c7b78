#include "core/running/system_packages.hpp"

#include "core/running/command.hpp"

#include <chrono>

namespace wyvel::running {

namespace {

constexpr std::string_view installed_status = "install ok installed";

Result<CommandOutput> dpkg_query(std::vector<std::string> args) {
    platform::SpawnRequest request;
    request.program = "dpkg-query";
    request.args = std::move(args);
    request.env = {{"LC_ALL", "C"}};
    auto output = run_command_with_timeout(std::move(request), std::chrono::seconds(10), 256 * 1024);
    if (!output) return std::unexpected(std::move(output.error()).context("asking dpkg for package status"));
    return output;
}

} // namespace

Result<bool> dpkg_package_installed(std::string_view package) {
    auto output = dpkg_query({"-W", "-f=${Status}", std::string(package)});
    if (!output) return std::unexpected(std::move(output.error()));
    // dpkg-query fails for a package it has never heard of.
    if (output->status != 0) return false;
    return output->stdout_bytes.ends_with(installed_status);
}

Result<std::map<std::string, std::string, std::less<>>> dpkg_installed_versions(std::span<const std::string_view> packages) {
    std::vector<std::string> args{"-W", "-f=${Package}\t${Status}\t${Version}\n"};
    for (auto package : packages) args.emplace_back(package);
    auto output = dpkg_query(std::move(args));
    if (!output) return std::unexpected(std::move(output.error()));
    // A status other than 0 only says that some names are unknown; the known ones are still listed.
    std::map<std::string, std::string, std::less<>> found;
    std::string_view rest = output->stdout_bytes;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        auto tab = line.find('\t');
        auto second = tab == std::string_view::npos ? tab : line.find('\t', tab + 1);
        if (second == std::string_view::npos) continue;
        auto name = line.substr(0, tab);
        // Multi-arch names carry ":amd64".
        name = name.substr(0, name.find(':'));
        if (line.substr(tab + 1, second - tab - 1) != installed_status) continue;
        found.emplace(std::string(name), std::string(line.substr(second + 1)));
    }
    return found;
}

std::string upstream_version(std::string_view dpkg_version) {
    if (auto colon = dpkg_version.find(':'); colon != std::string_view::npos) dpkg_version.remove_prefix(colon + 1);
    if (auto dash = dpkg_version.rfind('-'); dash != std::string_view::npos) dpkg_version = dpkg_version.substr(0, dash);
    // "3.1.7+really3.1.2": a package version raised over a reverted upstream one.
    constexpr std::string_view really = "+really";
    if (auto at = dpkg_version.find(really); at != std::string_view::npos) dpkg_version.remove_prefix(at + really.size());
    return std::string(dpkg_version.substr(0, dpkg_version.find_first_of("+~")));
}

} // namespace wyvel::running
