#pragma once
// What a line's php-cgi servers start with, the php.ini written for them and their
// PHP_INI_SCAN_DIR, kept between requests: preparing them lists the extension folder and reads
// and compares php.ini, too much for every request. An entry stands until a notice from one of
// the line's folders arrives (the notices are drained before every look) or the PHP settings,
// Xdebug settings or mail port differ from those it was written with.

#include "core/config/php_settings.hpp"
#include "core/platform/folder_notices.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace wyvel::runtimes::php {

struct ServerFiles {
    std::filesystem::path ini;
    std::string scan_dirs;

    bool operator==(const ServerFiles&) const = default;
};

// The settings the files are written from.
struct ServerFileInputs {
    config::PhpSettings settings;
    config::XdebugSettings xdebug;
    std::optional<std::uint16_t> mail_port;

    bool operator==(const ServerFileInputs&) const = default;
};

class ServerFilesCache {
public:
    explicit ServerFilesCache(std::size_t limit = 64) : limit_(limit) {}

    // The files kept for `key` ("8.2", "8.2:debug") when written from the same inputs.
    std::optional<ServerFiles> find(const std::string& key, const ServerFileInputs& inputs);

    // Watches `folders` before the files are prepared, so a change made while preparing them
    // counts; the ticket to keep the result with. Nothing when a folder can't be watched (then
    // nothing is kept and the next request prepares again).
    std::optional<std::uint64_t> watch(const std::vector<std::filesystem::path>& folders);
    // Keeps what was prepared under `ticket` unless a notice came in since.
    void keep(std::uint64_t ticket, const std::string& key, ServerFileInputs inputs, ServerFiles files);

private:
    struct Entry {
        ServerFileInputs inputs;
        ServerFiles files;
    };
    void apply_notices();  // under lock_

    std::size_t limit_;
    std::mutex lock_;
    platform::FolderNotices notices_;
    std::uint64_t notices_seen_ = 0;  // moves on with every drain that brought news
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace wyvel::runtimes::php
