#include "core/downloads/install_error.hpp"

#include <fmt/format.h>

namespace wyvel::downloads {

std::string InstallError::text() const {
    switch (kind) {
    case InstallErrorKind::http:
    case InstallErrorKind::not_found:
        return "download failed: " + message;
    case InstallErrorKind::io:
        return fmt::format("{}: {}", path.string(), source);
    case InstallErrorKind::checksum:
        return fmt::format("checksum mismatch for {}: expected {}, got {}", url, expected, actual);
    case InstallErrorKind::unavailable:
        return message;
    }
    return message;
}

namespace {

std::unexpected<InstallError> with_message(InstallErrorKind kind, std::string message) {
    InstallError error;
    error.kind = kind;
    error.message = std::move(message);
    return std::unexpected(std::move(error));
}

} // namespace

std::unexpected<InstallError> http_failure(std::string message) {
    return with_message(InstallErrorKind::http, std::move(message));
}

std::unexpected<InstallError> not_found_failure(std::string message) {
    return with_message(InstallErrorKind::not_found, std::move(message));
}

std::unexpected<InstallError> io_failure(std::filesystem::path path, std::string source) {
    InstallError error;
    error.kind = InstallErrorKind::io;
    error.path = std::move(path);
    error.source = std::move(source);
    return std::unexpected(std::move(error));
}

std::unexpected<InstallError> checksum_failure(std::string url, std::string expected, std::string actual) {
    InstallError error;
    error.kind = InstallErrorKind::checksum;
    error.url = std::move(url);
    error.expected = std::move(expected);
    error.actual = std::move(actual);
    return std::unexpected(std::move(error));
}

std::unexpected<InstallError> unavailable(std::string sentence) {
    return with_message(InstallErrorKind::unavailable, std::move(sentence));
}

Error to_error(const InstallError& error) { return Error(error.text()); }

} // namespace wyvel::downloads
