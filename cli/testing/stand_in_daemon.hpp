#pragma once
// A daemon stand-in for command tests: it answers each request from a table on a private socket
// and keeps what it was sent, so a test sees both the command's requests and its output.

#include "cli/command_context.hpp"
#include "cli/testing/captured_run.hpp"
#include "core/api/records/service_records.hpp"
#include "core/api/records/site_records.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wyvel::cli::testing {

struct StandInAnswer {
    unsigned status = 200;
    std::string body;
};

struct SentRequest {
    std::string method;  // "GET", "POST", "DELETE"
    std::string target;  // path and query as sent
    std::string body;
    bool operator==(const SentRequest&) const = default;
};

class StandInDaemon {
public:
    StandInDaemon();
    ~StandInDaemon();
    StandInDaemon(const StandInDaemon&) = delete;
    StandInDaemon& operator=(const StandInDaemon&) = delete;

    // The answer to "METHOD target"; a request without one answers 404 with an error object.
    void answer(const std::string& request, unsigned status, std::string body);
    void answer(const std::string& request, std::string body) { answer(request, 200, std::move(body)); }
    // Answers given one per request in turn; the last one stays.
    void answer_in_turn(const std::string& request, std::vector<std::string> bodies);
    // An answer made when the request comes, for a daemon whose state moves on between reads. It
    // runs on the stand-in's own thread.
    void answer_with(const std::string& request, std::function<StandInAnswer()> make);

    std::filesystem::path endpoint() const { return folder_ / "wyveld.sock"; }
    std::vector<SentRequest> sent() const;
    // "METHOD target" of each request, in order.
    std::vector<std::string> targets() const;

    struct State;

private:
    wyvel::testing::TempFolder folder_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Runs `handler` on a private runtime with the stand-in's endpoint and `folder` as the current one.
CommandResult run_handler(CommandHandler handler, Record command, const StandInDaemon& daemon,
                          CapturedConsole& console, std::filesystem::path folder = "/nonexistent-folder");

// GET /v1/state's answer listing these sites and services, everything else at its default.
std::string state_answer(std::vector<sites::SiteView> sites, std::vector<services::ServiceView> services = {});
// GET /v1/services's answer as the daemon makes it from its catalogue, no service added yet.
std::string kinds_answer();
// A site named `id` at shop.test-style `id`.test, in `folder`.
sites::SiteView site_in(std::string id, std::string folder);

// A command's error text, or "<succeeded>".
inline std::string failure(const CommandResult& result) { return result ? "<succeeded>" : result.error().text(); }

// A parsed command line, as the entry would hand it over; fails the test when it doesn't parse.
Record parsed(std::vector<std::string> words);

} // namespace wyvel::cli::testing
