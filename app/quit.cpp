#include "app/quit.hpp"

#include "core/client/endpoint.hpp"
#include "core/client/exchange.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config_file.hpp"

namespace wyvel::app {

bool keep_running_on_quit() {
    auto data = client::data_dir();
    if (!data) return true;
    auto loaded = config::load_config(*data);
    if (!loaded) return true;
    return loaded->config.preferences->keep_running_on_quit;
}

asio::awaitable<void> stop_all_before_quit(std::filesystem::path endpoint, std::chrono::steady_clock::duration limit) {
    client::RequestLimits limits;
    limits.answer_wait = limit;
    (void)co_await client::send_for_text(endpoint, client::Method::post, "/v1/running/stop-all",
                                         nlohmann::json::object(), limits);
}

} // namespace wyvel::app
