#include "core/backups/backup_error.hpp"

#include "core/backups/backup_files.hpp"
#include "core/base/utf8.hpp"
#include "core/services/sites/database_names.hpp"

#include <fmt/format.h>

namespace wyvel::backups {

std::string BackupError::text() const {
    switch (kind) {
    case Kind::missing_client:
        return fmt::format("{} is missing from Quenlo's install. Reinstall the service from Services.", name);
    case Kind::step_failed: return fmt::format("{} failed: {}", name, detail);
    case Kind::bad_name: {
        const bool mongo_only = services::is_valid_db_name(name) && !is_valid_mongodb_name(name);
        return fmt::format("{} isn't a database name Quenlo can use. Use letters, digits, _ and -.{}", name,
                           mongo_only ? " MongoDB names can't contain . $ or spaces." : "");
    }
    case Kind::already_exists: return fmt::format("A database named {} already exists. Choose another name.", name);
    case Kind::create_failed: return fmt::format("Couldn't create {}, so nothing was restored: {}", name, detail);
    case Kind::restore_client_refused:
        return fmt::format("{} couldn't run with Quenlo's restore settings, so nothing was changed. Reinstall the "
                           "service from Services, then restore again.\n{}",
                           name, detail);
    case Kind::script_refused: return name;
    case Kind::no_such_database: return fmt::format("There's no database named {}.", name);
    case Kind::ambiguous_name:
        return fmt::format("{} could mean {}, which differ only in case. Use the exact name.", name,
                           fmt::join(candidates, " or "));
    case Kind::needs_postgis:
        return "This backup uses PostGIS. Add PostGIS to this PostgreSQL in Services, then restore again.";
    case Kind::wrong_engine:
        return fmt::format("That's a {0} backup. Restore it into a {0} service.", engine_display_name(engine));
    case Kind::server_owned: return fmt::format("{} belongs to the database server, so Quenlo leaves it alone.", name);
    case Kind::mongo_case_clash:
        return fmt::format("MongoDB already has {0}, which differs from {1} only in case. Restore into {0}, or choose "
                           "another name.",
                           detail, name);
    case Kind::path_not_utf8:
        return fmt::format("{} isn't UTF-8, so mongorestore can't open it. Choose another backups folder on Backups, "
                           "then restore again.",
                           utf8_lossy(name));
    case Kind::no_mongo_client:
        return "MongoDB has no command-line client in Quenlo's install. Open it with Open in, or run your own mongosh.";
    case Kind::mongo_creates_on_write:
        return "MongoDB makes a database the first time your app writes to it, so Quenlo doesn't create one.";
    case Kind::io: return fmt::format("{}: {}", utf8_lossy(name), detail);
    }
    return detail;
}

bool BackupError::user_can_fix() const {
    switch (kind) {
    case Kind::bad_name:
    case Kind::already_exists:
    case Kind::no_such_database:
    case Kind::ambiguous_name:
    case Kind::wrong_engine:
    case Kind::server_owned:
    case Kind::mongo_case_clash:
    case Kind::no_mongo_client:
    case Kind::mongo_creates_on_write:
        return true;
    default:
        return false;
    }
}

} // namespace wyvel::backups
