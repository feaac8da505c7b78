#pragma once
// For tests: an engine over a data folder, with a supervisor on the given executor (an executor
// that never runs keeps spawned jobs from running).

#include "core/engine/engine.hpp"
#include "core/supervisor/supervisor.hpp"

#include <filesystem>
#include <memory>

namespace wyvel::engine::testing {

inline std::shared_ptr<Engine> test_engine(const std::filesystem::path& data_dir, asio::any_io_executor executor) {
    auto engine = std::make_shared<Engine>();
    engine->data_dir = data_dir;
    engine->logs = std::make_shared<supervisor::LogBuffer>();
    engine->supervisor = std::make_shared<supervisor::Supervisor>(std::move(executor), engine->logs);
    return engine;
}

} // namespace wyvel::engine::testing
