#include "core/engine/testing/test_engine.hpp"

#include "core/dns/dns_status.hpp"
#include "core/engine/engine.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/services/board.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/tasks/task_state.hpp"

namespace wyvel::engine::testing {

std::shared_ptr<Engine> test_engine(const std::filesystem::path& data_dir) {
    auto engine = std::make_shared<Engine>();
    engine->data_dir = data_dir;
    engine->sites = sites::make_registry();
    engine->services = services::make_board();
    engine->dns = dns::make_state();
    runtimes::start_runtimes(*engine);
    engine->tasks = std::make_shared<tasks::TaskState>();
    return engine;
}

std::shared_ptr<Engine> test_engine(const std::filesystem::path& data_dir, asio::any_io_executor executor) {
    auto engine = test_engine(data_dir);
    engine->logs = std::make_shared<supervisor::LogBuffer>();
    engine->supervisor = std::make_shared<supervisor::Supervisor>(std::move(executor), engine->logs);
    return engine;
}

} // namespace wyvel::engine::testing
