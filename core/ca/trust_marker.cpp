#include "core/ca/trust_marker.hpp"

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/config/bounded_file.hpp"
#include "core/platform/files.hpp"

namespace wyvel::ca {
namespace {

constexpr std::size_t marker_limit = 4096;

std::filesystem::path marker_path(const std::filesystem::path& ca_dir) { return ca_dir / "trusted"; }

std::string fingerprint(std::string_view ca_pem) { return to_hex(sha256(ca_pem)); }

} // namespace

Status mark_ca_trusted(const std::filesystem::path& ca_dir, std::string_view ca_pem, bool trusted) {
    const auto path = marker_path(ca_dir);
    if (trusted) return platform::write_atomically(path, fingerprint(ca_pem));
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return fail(system_error("couldn't remove " + path.string(), ec));
    return {};
}

bool ca_is_trusted(const std::filesystem::path& ca_dir, std::string_view ca_pem) {
    auto text = config::read_file_bounded(marker_path(ca_dir), marker_limit);
    if (!text) return false;
    constexpr std::string_view space = " \t\r\n\f\v";
    std::string_view marker(*text);
    auto first = marker.find_first_not_of(space);
    if (first == std::string_view::npos) return false;
    marker = marker.substr(first, marker.find_last_not_of(space) - first + 1);
    return marker == fingerprint(ca_pem);
}

} // namespace wyvel::ca
