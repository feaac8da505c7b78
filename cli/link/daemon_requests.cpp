#include "cli/link/daemon_requests.hpp"

#include "cli/link/state_record.hpp"
#include "core/client/typed.hpp"

namespace wyvel::cli {

asio::awaitable<ClientResult<WyvelState>> get_state(std::filesystem::path endpoint, std::string path) {
    return client::get_record<WyvelState>(std::move(endpoint), std::move(path));
}

asio::awaitable<ClientResult<backups::BackupsView>> get_backups_view(std::filesystem::path endpoint,
                                                                    std::string path) {
    return client::get_record<backups::BackupsView>(std::move(endpoint), std::move(path));
}

asio::awaitable<ClientResult<std::vector<backups::DatabaseServiceView>>> get_database_services(
    std::filesystem::path endpoint, std::string path) {
    return client::get_record<std::vector<backups::DatabaseServiceView>>(std::move(endpoint), std::move(path));
}

asio::awaitable<ClientResult<store::Task>> post_for_task(std::filesystem::path endpoint, std::string path,
                                                         nlohmann::json body) {
    return client::post_record<store::Task>(std::move(endpoint), std::move(path), std::move(body));
}

asio::awaitable<ClientResult<runtimes::RuntimeUpdates>> post_for_runtime_updates(std::filesystem::path endpoint,
                                                                                 std::string path) {
    return client::post_record<runtimes::RuntimeUpdates>(std::move(endpoint), std::move(path),
                                                         nlohmann::json::object());
}

} // namespace wyvel::cli
