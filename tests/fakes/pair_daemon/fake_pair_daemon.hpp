#pragma once
// A stand-in for the daemons of a pair call, as far as their media helpers see them: one API
// socket per helper that serves the helper websocket and `POST /v1/pair/end`, sends each helper
// its `start`, and relays the helpers' signals to each other as the two daemons and the host's
// hub would.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::fakes {

class FakePairDaemon {
public:
    FakePairDaemon();
    ~FakePairDaemon();
    FakePairDaemon(const FakePairDaemon&) = delete;
    FakePairDaemon& operator=(const FakePairDaemon&) = delete;

    // A socket (in a private folder below `folder`) for one helper; `start` is sent when it links.
    std::filesystem::path add_side(const std::string& name, const std::filesystem::path& folder,
                                   std::optional<std::string> start);
    // Signals a side's helper reports go to the other side's helper, each way.
    void relay(const std::string& a, const std::string& b);
    // Every relayed signal passes through `edit` first: a relay that rewrites what it carries.
    void tamper(std::function<nlohmann::json(nlohmann::json)> edit);
    // Sends one command text to the side's helper, when it is linked.
    void send(const std::string& name, const std::string& text);

    // The helper's reports so far, in order, and the HTTP requests as "POST /v1/pair/end {}".
    std::vector<std::string> reports(const std::string& name) const;
    std::vector<std::string> requests(const std::string& name) const;
    bool linked(const std::string& name) const;

    // Polls until `done` holds for the side's reports; false after `limit`.
    bool wait_for_report(const std::string& name, const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds limit) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace wyvel::fakes
