#include "cli/testing/stand_in_daemon.hpp"

#include "cli/entry.hpp"
#include "cli/link/state_record.hpp"
#include "core/base/testing/coroutines.hpp"
#include "core/codec/json_codec.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/service_views.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/stat.h>

namespace wyvel::cli::testing {

namespace beast = boost::beast;
namespace http = beast::http;
using local = asio::local::stream_protocol;

struct StandInDaemon::State {
    asio::io_context io{1};
    std::unique_ptr<local::acceptor> acceptor;
    mutable std::mutex mutex;
    std::map<std::string, std::deque<StandInAnswer>> answers;
    std::map<std::string, std::function<StandInAnswer()>> makers;
    std::vector<SentRequest> sent;
};

namespace {

asio::awaitable<void> serve_one(std::shared_ptr<StandInDaemon::State> state, local::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_failed, read_bytes] = co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (read_failed) co_return;
    SentRequest sent{std::string(request.method_string()), std::string(request.target()), request.body()};
    StandInAnswer answer{404, R"({"error":"The stand-in has no answer for )" + sent.method + " " + sent.target + R"(."})"};
    std::function<StandInAnswer()> make;
    {
        std::lock_guard lock(state->mutex);
        state->sent.push_back(sent);
        const std::string key = sent.method + " " + sent.target;
        auto found = state->answers.find(key);
        if (found != state->answers.end() && !found->second.empty()) {
            answer = found->second.front();
            if (found->second.size() > 1) found->second.pop_front();
        }
        if (auto maker = state->makers.find(key); maker != state->makers.end()) make = maker->second;
    }
    // Outside the lock: a maker may read what the test keeps about the requests.
    if (make) answer = make();
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    response.set(http::field::content_type, "application/json");
    response.body() = answer.body;
    response.keep_alive(false);
    response.prepare_payload();
    co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> accept_all(std::shared_ptr<StandInDaemon::State> state) {
    for (;;) {
        auto [failed, socket] = co_await state->acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (failed) co_return;
        asio::co_spawn(state->io, serve_one(state, std::move(socket)), asio::detached);
    }
}

} // namespace

StandInDaemon::StandInDaemon() : state_(std::make_shared<State>()) {
    state_->acceptor = std::make_unique<local::acceptor>(state_->io, local::endpoint(endpoint().string()));
    ::chmod(endpoint().c_str(), 0600);
    asio::co_spawn(state_->io, accept_all(state_), asio::detached);
    thread_ = std::thread([state = state_] { state->io.run(); });
}

StandInDaemon::~StandInDaemon() {
    asio::post(state_->io, [state = state_] { state->acceptor->close(); });
    state_->io.stop();
    thread_.join();
}

void StandInDaemon::answer(const std::string& request, unsigned status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->answers[request] = {StandInAnswer{status, std::move(body)}};
}

void StandInDaemon::answer_in_turn(const std::string& request, std::vector<std::string> bodies) {
    std::lock_guard lock(state_->mutex);
    auto& queued = state_->answers[request];
    queued.clear();
    for (auto& body : bodies) queued.push_back(StandInAnswer{200, std::move(body)});
}

void StandInDaemon::answer_with(const std::string& request, std::function<StandInAnswer()> make) {
    std::lock_guard lock(state_->mutex);
    state_->makers[request] = std::move(make);
}

std::vector<SentRequest> StandInDaemon::sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
}

std::vector<std::string> StandInDaemon::targets() const {
    std::vector<std::string> out;
    for (const auto& request : sent()) out.push_back(request.method + " " + request.target);
    return out;
}

CommandResult run_handler(CommandHandler handler, Record command, const StandInDaemon& daemon,
                          CapturedConsole& console, std::filesystem::path folder) {
    CommandContext context{daemon.endpoint(), std::move(folder), console.console()};
    return wyvel::testing::run(handler(std::move(command), std::move(context)));
}

std::string state_answer(std::vector<sites::SiteView> sites, std::vector<services::ServiceView> services) {
    WyvelState state;
    state.sites = std::move(sites);
    state.services = std::move(services);
    return codec::encode_json(state).dump();
}

std::string kinds_answer() {
    std::vector<services::ServiceKindInfo> kinds;
    for (const auto& entry : services::service_catalogue()) {
        if (!services::kind_offered(entry.kind)) continue;
        kinds.push_back(services::service_kind_info(entry, entry.port, {}, "/nonexistent-folder", services::this_system()));
    }
    return services::service_kinds_json(kinds).dump();
}

sites::SiteView site_in(std::string id, std::string folder) {
    sites::SiteView site;
    site.domain = id + ".test";
    site.id = std::move(id);
    site.path = std::move(folder);
    return site;
}

Record parsed(std::vector<std::string> words) {
    auto outcome = parse_command_line(words);
    EXPECT_TRUE(outcome.cli.has_value()) << outcome.err;
    return outcome.cli ? outcome.cli->command : Record{};
}

} // namespace wyvel::cli::testing
