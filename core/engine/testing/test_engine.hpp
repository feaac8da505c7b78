#pragma once
// For tests: the one way to build an engine, over a data folder and with every subsystem's empty
// state installed, as the daemon does.

#include "core/base/runtime.hpp"

#include <filesystem>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::engine::testing {

// Without a supervisor or log channel.
std::shared_ptr<Engine> test_engine(const std::filesystem::path& data_dir);

// With a supervisor on `executor` (an executor that never runs keeps spawned jobs from running).
std::shared_ptr<Engine> test_engine(const std::filesystem::path& data_dir, asio::any_io_executor executor);

} // namespace wyvel::engine::testing
