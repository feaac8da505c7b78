#include "core/dns/dns_status.hpp"

#include "core/api/state.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/service_settings.hpp"
#include "core/dns/dns_of.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace wyvel::dns {
namespace {

void notify(engine::Engine& engine, const std::string& text) {
    engine::raise_notification(engine, engine::port_problem_notification(text, std::string(core_target)));
}

} // namespace

std::shared_ptr<DnsState> make_state() { return std::make_shared<DnsState>(); }

void set_dns_problem(engine::Engine& engine, std::optional<ports::PortProblem> problem) {
    std::optional<ports::PortProblem> old;
    {
        std::unique_lock lock(dns_of(engine)->problem_lock);
        old = std::exchange(dns_of(engine)->problem, problem);
    }
    if (problem && !old) notify(engine, problem->message);
    set_dns_error(engine, problem ? std::optional(problem->message) : std::nullopt);
}

void set_dns_error(engine::Engine& engine, std::optional<std::string> text) {
    std::unique_lock lock(dns_of(engine)->error_lock);
    dns_of(engine)->error = std::move(text);
}

void set_dns_setup_needed(engine::Engine& engine, std::string text) {
    {
        std::unique_lock lock(dns_of(engine)->problem_lock);
        dns_of(engine)->problem.reset();
    }
    std::optional<std::string> old;
    {
        std::unique_lock lock(dns_of(engine)->error_lock);
        old = std::exchange(dns_of(engine)->error, text);
    }
    if (old != text) notify(engine, text);
}

void request_retry(engine::Engine& engine) { dns_of(engine)->retry.fire(); }

api::CoreService dns_core_entry(const engine::Engine& engine) {
    api::CoreService item{.id = "dns", .label = "DNS", .detail = {}, .state = {}, .problem = {}};
    std::optional<ports::PortProblem> problem;
    {
        std::shared_lock lock(dns_of(engine)->problem_lock);
        problem = dns_of(engine)->problem;
    }
    if (problem) {
        item.detail = "Port in use";
        item.state = "failed";
        item.problem = codec::encode_json(*problem);
        return item;
    }
    std::optional<std::string> error;
    {
        std::shared_lock lock(dns_of(engine)->error_lock);
        error = dns_of(engine)->error;
    }
    if (error) {
        item.detail = *error;
        item.state = "failed";
        return item;
    }
    const auto listening = engine::listening_snapshot(engine);
    // The ports are recorded once, at start-up, all together; before that the settings' port is all
    // there is to show.
    const bool recorded = listening.http != 0;
    item.detail = fmt::format("*.{} :{}", engine::tld_snapshot(engine), recorded ? listening.dns : engine::ports_snapshot(engine).dns);
    item.state = recorded ? "running" : "starting";
    return item;
}

} // namespace wyvel::dns
