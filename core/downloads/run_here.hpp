#pragma once
// Runs a download coroutine to its end on an event loop of the calling thread's own: for installers
// that already run as one blocking job, since download_verified writes on the thread it runs on.

#include "core/downloads/install_error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>

namespace wyvel::downloads {

template <class T>
InstallResult<T> run_here(boost::asio::awaitable<InstallResult<T>> work) {
    boost::asio::io_context io;
    std::optional<InstallResult<T>> out;
    std::exception_ptr thrown;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, InstallResult<T> result) {
        if (error) {
            thrown = error;
        } else {
            out = std::move(result);
        }
    });
    io.run();
    if (thrown || !out) {
        std::string what = "background task failed";
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
            what = fmt::format("background task failed: {}", e.what());
        } catch (...) {
        }
        return unavailable(std::move(what));
    }
    return std::move(*out);
}

} // namespace wyvel::downloads
