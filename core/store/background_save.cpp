#include "core/store/background_save.hpp"

#include "core/base/log.hpp"

#include <fmt/format.h>

namespace wyvel::store::detail {

void log_save_failure(std::string_view what, const StoreError& error) {
    log::warn("wyvel::store", fmt::format("couldn't save {}", what), {{"error", error.text()}});
}

void log_save_not_posted(std::string_view what) {
    log::warn("wyvel::store", fmt::format("couldn't save {}: the database is closed", what));
}

} // namespace wyvel::store::detail
