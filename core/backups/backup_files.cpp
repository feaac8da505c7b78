#include "core/backups/backup_files.hpp"

#include "core/base/log.hpp"
#include "core/base/text/unicode_case.hpp"
#include "core/base/utf8.hpp"
#include "core/services/sites/database_names.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

namespace wyvel::backups {
namespace {

constexpr std::int64_t day_ms = 86'400'000;

struct ReasonWord {
    Reason reason;
    std::string_view word;
};
constexpr ReasonWord reason_words[] = {
    {Reason::scheduled, "scheduled"},         {Reason::manual, "manual"},
    {Reason::beforeRestore, "before-restore"}, {Reason::imported, "imported"},
    {Reason::beforeDrop, "before-drop"},       {Reason::beforeRemove, "before-remove"},
};

std::string_view reason_word(Reason reason) {
    for (const auto& row : reason_words) {
        if (row.reason == reason) return row.word;
    }
    return "manual";
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    y += m <= 2;
}

template <class T>
std::optional<T> read_number(std::string_view text, bool sign_allowed) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    } else if (sign_allowed && !text.empty() && text.front() == '-') {
        if (text.size() == 1 || text[1] == '+' || text[1] == '-') return std::nullopt;
        T value{};
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

bool is_unicode_space(char32_t c) {
    switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
        out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

} // namespace

std::string_view engine_display_name(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::mysql: return "MySQL";
    case DatabaseEngine::mariadb: return "MariaDB";
    case DatabaseEngine::postgres: return "PostgreSQL";
    case DatabaseEngine::mongodb: return "MongoDB";
    }
    return "MySQL";
}

std::string_view engine_extension(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::mysql: return "sql.gz";
    case DatabaseEngine::mariadb: return "mariadb.sql.gz";
    case DatabaseEngine::postgres: return "dump";
    case DatabaseEngine::mongodb: return "archive.gz";
    }
    return "sql.gz";
}

std::string backup_file_name(std::int64_t created_at_ms, Reason reason, DatabaseEngine engine) {
    const std::int64_t days = created_at_ms / day_ms;
    const std::int64_t secs = (created_at_ms / 1000) % 86'400;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}-{}.{}", year, month, day, secs / 3600, secs / 60 % 60,
                       secs % 60, reason_word(reason), engine_extension(engine));
}

std::optional<Reason> parse_backup_reason(std::string_view word) {
    for (const auto& row : reason_words) {
        if (row.word == word) return row.reason;
    }
    return std::nullopt;
}

std::optional<std::int64_t> unix_ms_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day,
                                               std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // Years beyond this would leave the 64-bit range of milliseconds.
    if (year > 100'000'000 || year < -100'000'000) return std::nullopt;
    const std::int64_t secs = days_from_civil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second;
    if (secs < 0) return std::nullopt;
    return secs * 1000;
}

std::optional<ParsedBackupName> parse_backup_file_name(std::string_view name) {
    static constexpr std::pair<std::string_view, DatabaseEngine> suffixes[] = {
        {".mariadb.sql.gz", DatabaseEngine::mariadb},
        {".sql.gz", DatabaseEngine::mysql},
        {".dump", DatabaseEngine::postgres},
        {".archive.gz", DatabaseEngine::mongodb},
    };
    std::optional<DatabaseEngine> engine;
    std::string_view stem;
    for (const auto& [suffix, e] : suffixes) {
        if (name.ends_with(suffix)) {
            engine = e;
            stem = name.substr(0, name.size() - suffix.size());
            break;
        }
    }
    if (!engine) return std::nullopt;
    const auto underscore = stem.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const auto date = stem.substr(0, underscore);
    const auto rest = stem.substr(underscore + 1);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto time = rest.substr(0, dash);
    const auto word = rest.substr(dash + 1);

    const auto d1 = date.find('-');
    if (d1 == std::string_view::npos) return std::nullopt;
    const auto d2 = date.find('-', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    const auto d3 = date.find('-', d2 + 1);
    const auto year = read_number<std::int64_t>(date.substr(0, d1), true);
    const auto month = read_number<std::uint32_t>(date.substr(d1 + 1, d2 - d1 - 1), false);
    const auto day = read_number<std::uint32_t>(
        date.substr(d2 + 1, d3 == std::string_view::npos ? std::string_view::npos : d3 - d2 - 1), false);
    if (!year || !month || !day) return std::nullopt;

    if (time.size() != 6) return std::nullopt;
    for (char c : time) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    const auto hour = read_number<std::uint32_t>(time.substr(0, 2), false);
    const auto minute = read_number<std::uint32_t>(time.substr(2, 2), false);
    const auto second = read_number<std::uint32_t>(time.substr(4, 2), false);
    if (!hour || !minute || !second) return std::nullopt;
    const auto ms = unix_ms_from_civil(*year, *month, *day, *hour, *minute, *second);
    if (!ms) return std::nullopt;
    const auto reason = parse_backup_reason(word);
    if (!reason) return std::nullopt;
    return ParsedBackupName{*ms, *reason, *engine};
}

std::optional<std::filesystem::path> backup_path(const std::filesystem::path& folder, std::string_view id) {
    const auto first = id.find('/');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = id.find('/', first + 1);
    if (second == std::string_view::npos || id.find('/', second + 1) != std::string_view::npos) return std::nullopt;
    const auto service = id.substr(0, first);
    const auto database = id.substr(first + 1, second - first - 1);
    const auto file = id.substr(second + 1);
    if (service.empty() || service == "." || service == ".." || service.find_first_of(":\\") != std::string_view::npos)
        return std::nullopt;
    if (!services::is_valid_db_name(database)) return std::nullopt;
    if (file.find_first_of(":\\") != std::string_view::npos || !parse_backup_file_name(file)) return std::nullopt;
    return folder / std::string(service) / std::string(database) / std::string(file);
}

std::vector<Backup> list_backup_files(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<Backup> out;
    auto folders = [](const fs::path& path) {
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        if (ec) return entries;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code type_ec;
            if (it->is_directory(type_ec)) entries.push_back(*it);
        }
        return entries;
    };
    for (const auto& service : folders(folder)) {
        for (const auto& database : folders(service.path())) {
            std::error_code ec;
            fs::directory_iterator it(database.path(), ec);
            if (ec) continue;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                const auto file = it->path().filename().string();
                const auto parsed = parse_backup_file_name(file);
                if (!parsed) continue;
                std::error_code size_ec;
                const auto size = it->file_size(size_ec);
                Backup backup;
                backup.service = utf8_lossy(service.path().filename().string());
                backup.database = utf8_lossy(database.path().filename().string());
                backup.id = backup.service + "/" + backup.database + "/" + utf8_lossy(file);
                backup.created_at_ms = static_cast<std::uint64_t>(parsed->created_at_ms);
                backup.size = size_ec ? 0 : size;
                backup.engine = parsed->engine;
                backup.reason = parsed->reason;
                out.push_back(std::move(backup));
            }
        }
    }
    std::sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) {
        if (a.created_at_ms != b.created_at_ms) return a.created_at_ms > b.created_at_ms;
        return a.id < b.id;
    });
    return out;
}

std::vector<std::string> select_prunable_backups(const std::vector<Backup>& files, std::uint64_t now_ms,
                                                 std::uint32_t keep_days) {
    const std::uint64_t span = static_cast<std::uint64_t>(keep_days) * static_cast<std::uint64_t>(day_ms);
    const std::uint64_t cutoff = span > now_ms ? 0 : now_ms - span;
    std::map<std::pair<std::string, std::string>, std::uint64_t> newest;
    for (const auto& b : files) {
        auto [it, added] = newest.try_emplace({b.service, b.database}, b.created_at_ms);
        if (!added) it->second = std::max(it->second, b.created_at_ms);
    }
    std::vector<std::string> ids;
    for (const auto& b : files) {
        if (b.created_at_ms >= cutoff) continue;
        if (b.created_at_ms == newest.at({b.service, b.database})) continue;
        ids.push_back(b.id);
    }
    return ids;
}

void prune_old_backups(const std::filesystem::path& folder, std::uint32_t keep_days) {
    const auto files = list_backup_files(folder);
    for (const auto& id : select_prunable_backups(files, now_unix_ms(), keep_days)) {
        const auto path = backup_path(folder, id);
        if (!path) continue;
        std::error_code ec;
        if (!std::filesystem::remove(*path, ec) || ec) {
            log::warn("wyveld", "couldn't delete an old backup",
                      {{"backup", id}, {"error", ec ? ec.message() : std::string("it was already gone")}});
        }
    }
}

bool is_valid_mongodb_name(std::string_view name) {
    if (!services::is_valid_db_name(name) || name.size() > 63) return false;
    for (char32_t c : code_points(name)) {
        if (c == '.' || c == '$' || is_unicode_space(c)) return false;
    }
    return true;
}

bool is_system_database_name(DatabaseEngine engine, std::string_view name) {
    switch (engine) {
    case DatabaseEngine::mysql:
    case DatabaseEngine::mariadb: {
        const auto lower = ascii_lowered(name);
        return lower == "information_schema" || lower == "performance_schema" || lower == "mysql" || lower == "sys";
    }
    case DatabaseEngine::postgres:
        return name == "postgres" || name == "template0" || name == "template1";
    case DatabaseEngine::mongodb:
        return name == "admin" || name == "local" || name == "config";
    }
    return false;
}

bool is_system_database(DatabaseEngine engine, std::string_view name) {
    return is_system_database_name(engine, ascii_lowered(name));
}

bool eq_names(std::string_view a, std::string_view b) { return lower_unicode(a) == lower_unicode(b); }

std::string format_size(std::uint64_t n) {
    if (n < 1024) return fmt::format("{} bytes", n);
    if (n < 1'048'576) return fmt::format("{} KB", n / 1024);
    if (n < 1'073'741'824) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1'048'576.0);
    return fmt::format("{:.1f} GB", static_cast<double>(n) / 1'073'741'824.0);
}

std::uint64_t now_unix_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

} // namespace wyvel::backups
