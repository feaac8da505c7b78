#include "core/store/monitor_opening.hpp"

#include <fmt/format.h>

namespace wyvel::store {

std::optional<StoreHandle> open_monitor_history(const MonitorOpener& opener, const std::filesystem::path& data_dir,
                                                bool main_store_failed, std::vector<StartupNotice>& notices) {
    auto opened = opener();
    if (opened) {
        for (std::size_t i = 0; i < opened->notes.size(); ++i)
            notices.push_back({std::move(opened->notes[i]), fmt::format("monitor:open:{}", i)});
        return std::move(opened->handle);
    }
    if (!main_store_failed) {
        notices.push_back(
            {fmt::format("Quenlo couldn't open the Monitor's history ({}). Until then, the Monitor keeps only what it "
                         "sees while Quenlo runs. Check there's free disk space and that you can write to {}, then "
                         "restart Quenlo.",
                         opened.error().text(), (data_dir / "db").string()),
             "monitor:open"});
    }
    return std::nullopt;
}

} // namespace wyvel::store
