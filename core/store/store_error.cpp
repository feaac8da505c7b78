#include "core/store/store_error.hpp"

#include <fmt/format.h>

namespace wyvel::store {

StoreError StoreError::io(const std::filesystem::path& path, std::error_code code) {
    return {Kind::io, {}, path.string(), code.message(), code};
}

std::string StoreError::text() const {
    switch (kind) {
    case Kind::sqlite: return sqlite.text();
    case Kind::io: return fmt::format("{}: {}", path, detail);
    case Kind::migration: return fmt::format("couldn't update the database: {}", detail);
    case Kind::newer:
        return "This data was written by a newer Quenlo. Update Quenlo, or move wyvel.db aside to start fresh.";
    case Kind::foreign: return fmt::format("{} isn't Quenlo's database. Move it aside to start fresh.", path);
    case Kind::corrupt: return fmt::format("the database is damaged: {}", detail);
    case Kind::closed: return "Quenlo's database is closed";
    case Kind::data: return fmt::format("a saved record couldn't be read: {}", detail);
    }
    return "unknown store error";
}

std::string StoreError::debug() const {
    switch (kind) {
    case Kind::sqlite: return fmt::format("Sqlite({:?})", sqlite.text());
    case Kind::io: return fmt::format("Io {{ path: {:?}, source: {:?} }}", path, detail);
    case Kind::migration: return fmt::format("Migration({:?})", detail);
    case Kind::newer: return "Newer";
    case Kind::foreign: return fmt::format("Foreign({:?})", path);
    case Kind::corrupt: return fmt::format("Corrupt({:?})", detail);
    case Kind::closed: return "Closed";
    case Kind::data: return fmt::format("Data({:?})", detail);
    }
    return "Unknown";
}

} // namespace wyvel::store
