#include "cli/text/terminal_prompts.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include <csignal>
#include <variant>

namespace wyvel::cli {

asio::awaitable<std::optional<LineOutcome>> prompt_line(StdinLines& lines, std::function<void()> ask) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    asio::signal_set interrupt(executor);
    boost::system::error_code failed;
    interrupt.add(SIGINT, failed);
    if (ask) ask();
    // A listener that can't be set up counts as Ctrl-C: the question is not waited for blindly.
    if (failed) co_return std::nullopt;
    auto pressed = interrupt.async_wait(asio::as_tuple(asio::use_awaitable));
    auto typed = lines.next_line();
    auto first = co_await (std::move(typed) || std::move(pressed));
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    co_return std::nullopt;
}

asio::awaitable<std::optional<LineOutcome>> prompt_line(std::function<void()> ask) {
    return prompt_line(stdin_lines(), std::move(ask));
}

} // namespace wyvel::cli
