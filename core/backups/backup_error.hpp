#pragma once
// The one failure of every database tool run: what went wrong and the sentence the user sees.

#include "core/services/catalogue.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::backups {

struct BackupError {
    enum class Kind {
        missing_client,
        step_failed,
        bad_name,
        already_exists,
        create_failed,
        restore_client_refused,
        script_refused,
        no_such_database,
        ambiguous_name,
        needs_postgis,
        wrong_engine,
        server_owned,
        mongo_case_clash,
        path_not_utf8,
        no_mongo_client,
        mongo_creates_on_write,
        io,
    };
    Kind kind = Kind::step_failed;
    std::string name;   // program, step label, database name or path
    std::string detail; // the step's detail, a second name, or the system error's text
    std::vector<std::string> candidates;
    services::DatabaseEngine engine = services::DatabaseEngine::mysql;

    std::string text() const;
    // Whether the user can mend it by changing the request (an Invalid engine error).
    bool user_can_fix() const;

    static BackupError step(std::string label, std::string detail) {
        return {Kind::step_failed, std::move(label), std::move(detail), {}, {}};
    }
    static BackupError of(Kind kind, std::string name, std::string detail = {}) {
        return {kind, std::move(name), std::move(detail), {}, {}};
    }
    static BackupError io_error(const std::filesystem::path& path, std::string detail) {
        return {Kind::io, path.string(), std::move(detail), {}, {}};
    }
};

template <class T>
using BackupResult = std::expected<T, BackupError>;

} // namespace wyvel::backups
