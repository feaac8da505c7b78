#include "voice/audio/pulse_query.hpp"

#include "voice/audio/pulse_link.hpp"

#include <pulse/pulseaudio.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace wyvel::voice {
namespace {

std::string lower_ascii(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return text;
}

struct ServerDefaults {
    std::optional<std::string> source, sink;
};

// A Bluetooth headset is usually called by its own name ("Jabra Evolve 65"), which says nothing of
// what it is; the server knows it by its bus and form factor.
MicrophoneKind source_kind(const pa_proplist* properties) {
    auto is = [&](const char* key, std::initializer_list<std::string_view> values) {
        const char* value = pa_proplist_gets(properties, key);
        return value && std::ranges::find(values, std::string_view(value)) != values.end();
    };
    if (is(PA_PROP_DEVICE_BUS, {"bluetooth"}) || is(PA_PROP_DEVICE_FORM_FACTOR, {"headset", "handsfree", "headphone"}))
        return MicrophoneKind::headset;
    if (is(PA_PROP_DEVICE_FORM_FACTOR, {"internal"})) return MicrophoneKind::built_in;
    return MicrophoneKind::other;
}

ServerDefaults server_defaults(PulseLink& link) {
    ServerDefaults defaults;
    link.wait(pa_context_get_server_info(
        link.context,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* out = static_cast<ServerDefaults*>(data);
            if (info && info->default_source_name) out->source = info->default_source_name;
            if (info && info->default_sink_name) out->sink = info->default_sink_name;
        },
        &defaults));
    return defaults;
}

} // namespace

MicrophoneList list_microphones() {
    MicrophoneList out;
    PulseLink link;
    if (!link.ready) return out;
    auto default_name = server_defaults(link).source;
    MicrophoneList found;
    bool listed = link.wait(pa_context_get_source_info_list(
        link.context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            if (eol != 0 || !info || !info->name) return;
            auto* list = static_cast<MicrophoneList*>(data);
            list->all.push_back(info->name);
            list->descriptions.push_back(info->description ? info->description : "");
            list->kinds.push_back(source_kind(info->proplist));
        },
        &found));
    if (listed) {
        out.all = std::move(found.all);
        out.descriptions = std::move(found.descriptions);
        out.kinds = std::move(found.kinds);
    }
    // A default the server names but no longer has is no device.
    if (default_name && std::ranges::find(out.all, *default_name) != out.all.end()) out.default_name = default_name;
    return out;
}

std::optional<std::string> default_sink() {
    PulseLink link;
    if (!link.ready) return std::nullopt;
    return server_defaults(link).sink;
}

std::vector<std::string> microphone_users() {
    PulseLink link;
    if (!link.ready) return {};
    std::vector<std::pair<std::string, std::string>> found; // pid, binary
    link.wait(pa_context_get_source_output_info_list(
        link.context,
        [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
            if (eol != 0 || !info || info->corked) return;
            const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            const char* binary = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(pid ? pid : "",
                                                                                               binary ? binary : "");
        },
        &found));
    std::vector<std::string> users;
    const auto own = std::to_string(getpid());
    for (auto& [pid, binary] : found) {
        if (pid.empty() || pid == "0" || pid == own) continue;
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec);
        std::string name = ec ? binary : exe.filename().string();
        if (name.empty()) continue;
        name = lower_ascii(name);
        if (std::ranges::find(users, name) == users.end()) users.push_back(std::move(name));
    }
    return users;
}

namespace {

bool contains_any(std::string_view name, std::initializer_list<std::string_view> parts) {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
        .toLower()
        .toUTF8String(lower);
    return std::ranges::any_of(parts, [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

} // namespace

bool is_headset_name(std::string_view name) {
    return contains_any(name, {"airpods", "bluetooth", "headset", "hands-free", "handsfree", "buds", "beats", "bose",
                               "wh-1000"});
}

bool is_builtin_mic_name(std::string_view name) {
    return contains_any(name, {"macbook", "built-in", "microphone array", "imac"});
}

MicrophoneChoice choose_microphone(const std::optional<std::string>& configured, const std::string& default_name,
                                   const MicrophoneList& list) {
    const auto& all = list.all;
    if (configured && std::ranges::find(all, *configured) != all.end()) return {*configured, std::nullopt};
    auto index = [&](const std::string& name) { return static_cast<std::size_t>(std::ranges::find(all, name) - all.begin()); };
    auto description = [&](const std::string& name) -> std::string_view {
        auto at = index(name);
        return at < list.descriptions.size() ? std::string_view(list.descriptions[at]) : std::string_view();
    };
    auto kind = [&](const std::string& name) {
        auto at = index(name);
        return at < list.kinds.size() ? list.kinds[at] : MicrophoneKind::other;
    };
    if (is_headset_name(default_name) || is_headset_name(description(default_name)) ||
        kind(default_name) == MicrophoneKind::headset) {
        auto builtin = std::ranges::find_if(all, [&](const std::string& n) {
            return is_builtin_mic_name(n) || is_builtin_mic_name(description(n)) || kind(n) == MicrophoneKind::built_in;
        });
        if (builtin != all.end()) return {*builtin, default_name};
    }
    return {default_name, std::nullopt};
}

} // namespace wyvel::voice
