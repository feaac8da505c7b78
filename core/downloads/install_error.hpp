#pragma once
// The one error of downloads, checksum checks and unpacking, so installers can tell a missing file
// (404) from other failures while every form still reads as one sentence.

#include "core/base/result.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace wyvel::downloads {

enum class InstallErrorKind { http, not_found, io, checksum, unavailable };

struct InstallError {
    InstallErrorKind kind = InstallErrorKind::unavailable;
    std::string message;          // http, not_found, unavailable
    std::filesystem::path path;   // io
    std::string source;           // io: the system's error text
    std::string url;              // checksum
    std::string expected;         // checksum
    std::string actual;           // checksum

    // The display form ("download failed: ...", "{path}: {source}", ...).
    std::string text() const;
};

template <class T>
using InstallResult = std::expected<T, InstallError>;

std::unexpected<InstallError> http_failure(std::string message);
std::unexpected<InstallError> not_found_failure(std::string message);
std::unexpected<InstallError> io_failure(std::filesystem::path path, std::string source);
std::unexpected<InstallError> checksum_failure(std::string url, std::string expected, std::string actual);
std::unexpected<InstallError> unavailable(std::string sentence);

// The error as the rest of the code carries it: its display form.
Error to_error(const InstallError& error);

} // namespace wyvel::downloads
