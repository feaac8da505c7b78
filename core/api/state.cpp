#include "core/api/state.hpp"

#include "core/codec/json_codec.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

namespace wyvel::api {
namespace {

using Json = nlohmann::ordered_json;

// Whether the two are written alike: unlike ==, this tells 1 from 1.0 and 0.0 from -0.0.
bool written_alike(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Json::value_t::object: {
        const auto& x = a.get_ref<const Json::object_t&>();
        const auto& y = b.get_ref<const Json::object_t&>();
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
            return p.first == q.first && written_alike(p.second, q.second);
        });
    }
    case Json::value_t::array: {
        const auto& x = a.get_ref<const Json::array_t&>();
        const auto& y = b.get_ref<const Json::array_t&>();
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), written_alike);
    }
    case Json::value_t::number_float:
        return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default: return a == b;
    }
}

// The members after `sites`, in their order, absent optional ones left out.
std::vector<std::pair<std::string_view, Json>> members_of(WyvelState& s) {
    std::vector<std::pair<std::string_view, Json>> m;
    m.reserve(40);
    auto put_given = [&m](std::string_view name, const auto& value) {
        if (value) m.emplace_back(name, *value);
    };
    m.emplace_back("parkedPaths", std::move(s.parked_paths));
    m.emplace_back("services", std::move(s.services));
    m.emplace_back("runtimes", std::move(s.runtimes));
    m.emplace_back("mail", std::move(s.mail));
    m.emplace_back("mailUnread", s.mail_unread);
    m.emplace_back("dumpsCapturing", s.dumps_capturing);
    put_given("otlpPort", s.otlp_port);
    m.emplace_back("laravelDetails", s.laravel_details);
    m.emplace_back("recording", s.recording);
    m.emplace_back("preferences", codec::encode_json(s.preferences));
    m.emplace_back("phpSettings", codec::encode_json(s.php_settings));
    m.emplace_back("phpConfDir", std::move(s.php_conf_dir));
    m.emplace_back("wyvelCommand", std::move(s.wyvel_command));
    m.emplace_back("xdebug", codec::encode_json(s.xdebug));
    m.emplace_back("sharing", codec::encode_json(s.sharing));
    m.emplace_back("runningCount", s.running_count);
    m.emplace_back("newSites", std::move(s.new_sites));
    m.emplace_back("workspaceJobs", codec::encode_json(s.workspace_jobs));
    m.emplace_back("phpDefault", std::move(s.php_default));
    put_given("phpSuggestedDefault", s.php_suggested_default);
    m.emplace_back("setupNeeded", s.setup_needed);
    m.emplace_back("setup", codec::encode_json(s.setup));
    m.emplace_back("webhooks", codec::encode_json(s.webhooks));
    m.emplace_back("webhookKeepDays", s.webhook_keep_days);
    m.emplace_back("runtimeUpdates", s.runtime_updates);
    m.emplace_back("notificationsUnread", s.notifications_unread);
    m.emplace_back("notificationSettings", codec::encode_json(s.notification_settings));
    if (s.pair) m.emplace_back("pair", codec::encode_json(*s.pair));
    m.emplace_back("pairSettings", codec::encode_json(s.pair_settings));
    m.emplace_back("models", codec::encode_json(s.models));
    m.emplace_back("aiSettings", codec::encode_json(s.ai_settings));
    m.emplace_back("llm", codec::encode_json(s.llm));
    m.emplace_back("voice", codec::encode_json(s.voice));
    m.emplace_back("meetings", codec::encode_json(s.meetings));
    m.emplace_back("endpoint", codec::encode_json(s.endpoint));
    m.emplace_back("features", codec::encode_json(s.features));
    return m;
}

} // namespace

struct StateTexts::Kept {
    std::vector<std::pair<std::string_view, Json>> members;
    std::vector<std::string> texts;  // one per member
};

StateTexts::StateTexts() = default;
StateTexts::~StateTexts() = default;

std::string StateTexts::write(WyvelState state) {
    std::shared_ptr<const Kept> before;
    {
        std::lock_guard hold(lock_);
        before = latest_;
    }
    auto kept = std::make_shared<Kept>();
    auto text = write_with(std::move(state), before.get(), *kept);
    // As with the sites: the last to land only decides what the next answer may reuse.
    std::lock_guard hold(lock_);
    latest_ = std::move(kept);
    return text;
}

// Written member by member rather than as one tree: a tree's member list grows by copying every
// member already in it, the services and runtimes with them.
std::string StateTexts::write_with(WyvelState s, const Kept* before, Kept& kept) {
    kept.members = members_of(s);
    kept.texts.reserve(kept.members.size());
    std::size_t size = 64;
    for (std::size_t i = 0; i < kept.members.size(); ++i) {
        const auto& [name, value] = kept.members[i];
        // Members keep their places unless an optional one came or went; past that point nothing
        // is reused, which costs a few writes once.
        if (before && i < before->members.size() && before->members[i].first == name &&
            written_alike(before->members[i].second, value))
            kept.texts.push_back(before->texts[i]);
        else
            kept.texts.push_back(value.dump());
        size += name.size() + kept.texts.back().size() + 4;
    }
    for (const auto& site : s.sites) size += site->size() + 1;
    Json core = Json::array();
    for (const auto& item : s.core) core.push_back(codec::encode_json(item));
    const auto core_text = core.dump();
    size += core_text.size();

    std::string text;
    text.reserve(size);
    text += R"({"core":)";
    text += core_text;
    // The sites go in as the texts they already are.
    text += R"(,"sites":[)";
    for (std::size_t i = 0; i < s.sites.size(); ++i) {
        if (i) text += ',';
        text += *s.sites[i];
    }
    text += ']';
    for (std::size_t i = 0; i < kept.members.size(); ++i) {
        text += ",\"";
        text += kept.members[i].first;
        text += "\":";
        text += kept.texts[i];
    }
    text += '}';
    return text;
}

std::string write_daemon_state(WyvelState state) {
    StateTexts::Kept unused;
    return StateTexts::write_with(std::move(state), nullptr, unused);
}

std::string default_pair_name() {
    for (const char* name : {"USER", "USERNAME"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    // A daemon started without a login environment (a service, a desktop launcher that drops it)
    // still has an account; "Host" would be wrong on a guest's side of a call.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return found->pw_name;
    return "Host";
}

} // namespace wyvel::api
