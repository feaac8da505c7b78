#pragma once
// Helpers for tests that drive coroutines: included by tests only.

#include "core/base/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <optional>

namespace wyvel::testing {

using Strand = asio::strand<asio::io_context::executor_type>;

// Runs `body(strand)` on a strand of the runtime (racing operations need one) until it ends.
template <class Body>
Status on_strand(Runtime& rt, Body body) {
    auto strand = asio::make_strand(rt.io());
    return rt.block_on([&] { return asio::co_spawn(strand, body(strand), asio::use_awaitable); });
}

// Lets everything already queued on the strand run.
inline asio::awaitable<void> settle(Strand strand) {
    for (int i = 0; i < 3; ++i) co_await asio::post(strand, asio::use_awaitable);
}

// Runs one coroutine to its end on a private single-threaded io_context and returns its value.
template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        if (e) std::rethrow_exception(e);
        out = std::move(value);
    });
    io.run();
    return std::move(*out);
}

} // namespace wyvel::testing
