#pragma once
// The one error type of the daemon API client, in every program.

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace wyvel::client {

struct ClientError {
    enum class Kind { not_running, api, refused, transport };

    Kind kind = Kind::not_running;
    std::string message;                          // api, refused: the daemon's sentence; transport: the cause
    std::shared_ptr<const nlohmann::json> body;   // refused: the whole error object

    static ClientError not_running() { return {}; }
    static ClientError api(std::string message) { return {Kind::api, std::move(message), nullptr}; }
    static ClientError refused(std::string message, nlohmann::json body);
    static ClientError transport(std::string cause) { return {Kind::transport, std::move(cause), nullptr}; }

    // What users and models read.
    std::string text() const;
    // Names the variant and its contents, for logs and test failures.
    std::string debug() const;
};

} // namespace wyvel::client
