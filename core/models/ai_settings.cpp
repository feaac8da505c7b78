#include "core/models/ai_settings.hpp"

#include "core/config/ai_settings.hpp"
#include "core/config/config.hpp"
#include "core/engine/operations.hpp"
#include "core/models/shortcut_keys.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace wyvel::models {
namespace {

constexpr std::string_view call_apps[] = {"facetime", "teams", "slack", "zoom", "meet"};

bool in_days(std::optional<std::uint32_t> days, std::uint32_t most) { return !days || (*days >= 1 && *days <= most); }

bool language_code(const std::string& code) {
    return code.size() == 2 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

} // namespace

engine::EngineResult<void> set_chat_days(engine::Engine& engine, std::uint32_t days) {
    if (!in_days(days, 3650)) return std::unexpected(engine::EngineError::invalid("Keep chats for 1 to 3650 days."));
    auto changed = engine::change_settings(engine, [days](config::Config& c) { c.ai->chat_days = days; });
    if (changed) engine::emit_state_changed(engine);
    return changed;
}

engine::EngineResult<void> set_comment_days(engine::Engine& engine, std::uint32_t days) {
    if (!in_days(days, 3650))
        return std::unexpected(engine::EngineError::invalid("Keep resolved comments for 1 to 3650 days."));
    auto changed = engine::change_settings(engine, [days](config::Config& c) { c.ai->comment_days = days; });
    if (changed) engine::emit_state_changed(engine);
    return changed;
}

engine::EngineResult<void> set_mcp_meetings(engine::Engine& engine, bool on) {
    auto changed = engine::change_settings(engine, [on](config::Config& c) { c.ai->mcp_meetings = on; });
    if (changed) engine::emit_state_changed(engine);
    return changed;
}

engine::EngineResult<void> set_chat_pull_requests(engine::Engine& engine, bool on) {
    auto changed = engine::change_settings(engine, [on](config::Config& c) { c.ai->chat_pull_requests = on; });
    if (changed) engine::emit_state_changed(engine);
    return changed;
}

engine::EngineResult<void> save_meeting_settings(engine::Engine& engine, const api::AiSettingsBody& body) {
    if (body.meeting_apps) {
        for (const auto& app : *body.meeting_apps)
            if (std::find(std::begin(call_apps), std::end(call_apps), app) == std::end(call_apps))
                return std::unexpected(engine::EngineError::invalid(fmt::format("Quenlo can't watch {} for calls.", app)));
    }
    if (!in_days(body.transcript_days, 36500) || !in_days(body.summary_days, 36500))
        return std::unexpected(engine::EngineError::invalid("Keep notes for a day or longer."));
    return engine::change_settings(engine, [&](config::Config& c) {
        if (body.meetings) c.ai->meetings = *body.meetings;
        if (body.meeting_apps) c.ai->meeting_apps = *body.meeting_apps;
        if (body.transcript_days) c.ai->transcript_days = *body.transcript_days;
        if (body.summary_days) c.ai->summary_days = *body.summary_days;
    });
}

engine::EngineResult<void> set_voice_settings(engine::Engine& engine, const api::AiSettingsBody& body) {
    if (body.languages && !std::all_of(body.languages->begin(), body.languages->end(), language_code))
        return std::unexpected(engine::EngineError::invalid("Languages are two-letter codes, like en or es."));
    if (body.shortcut && body.shortcut->key == config::ShortcutKey::custom && !body.shortcut->custom)
        return std::unexpected(engine::EngineError::invalid("Record a shortcut first."));
    if (body.shortcut && body.shortcut->custom)
        if (auto refused = check_custom_keys(*body.shortcut->custom)) return std::unexpected(engine::EngineError::invalid(*refused));
    return engine::change_settings(engine, [&](config::Config& c) {
        if (body.dictation) c.ai->dictation = *body.dictation;
        if (body.shortcut) {
            c.ai->shortcut = *body.shortcut;
            if (c.ai->shortcut.custom) c.ai->shortcut.custom = normalize_custom_keys(*c.ai->shortcut.custom);
        }
        if (body.microphone) c.ai->microphone = body.microphone->empty() ? std::nullopt : body.microphone;
        if (body.languages) c.ai->languages = *body.languages;
        if (body.sounds) c.ai->sounds = *body.sounds;
    });
}

engine::EngineResult<void> apply_ai_settings(engine::Engine& engine, const api::AiSettingsBody& body) {
    if (body.chat_days)
        if (auto done = set_chat_days(engine, *body.chat_days); !done) return done;
    if (body.comment_days)
        if (auto done = set_comment_days(engine, *body.comment_days); !done) return done;
    if (body.mcp_meetings)
        if (auto done = set_mcp_meetings(engine, *body.mcp_meetings); !done) return done;
    if (body.chat_pull_requests)
        if (auto done = set_chat_pull_requests(engine, *body.chat_pull_requests); !done) return done;
    if (body.meetings || body.meeting_apps || body.transcript_days || body.summary_days)
        if (auto done = save_meeting_settings(engine, body); !done) return done;
    if (body.dictation || body.shortcut || body.microphone || body.languages || body.sounds)
        if (auto done = set_voice_settings(engine, body); !done) return done;
    return {};
}

} // namespace wyvel::models
