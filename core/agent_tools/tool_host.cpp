#include "core/agent_tools/tool_host.hpp"

#include "core/client/in_process.hpp"

namespace wyvel::agent_tools {

ToolHost in_process_host(const api::Router& router, std::stop_token stop) {
    const api::Router* held = &router;
    return {HostKind::chat,
            [held, stop](std::string path) { return client::call_api_in_process(*held, std::move(path), stop); },
            [held, stop](std::string path, json body) {
                return client::call_api_in_process_b(*held, std::move(path), std::move(body), stop);
            },
            stop};
}

ToolHost socket_host(std::filesystem::path endpoint) {
    return {HostKind::coding_assistant,
            [endpoint](std::string path) { return client::get_value(endpoint, std::move(path)); },
            [endpoint](std::string path, json body) {
                return client::post_value(endpoint, std::move(path), std::move(body));
            }};
}

} // namespace wyvel::agent_tools
