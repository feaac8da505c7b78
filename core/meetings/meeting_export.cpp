#include "core/meetings/meeting_export.hpp"

#include "core/base/text/version.hpp"
#include "core/meetings/meetings_store.hpp"
#include "core/meetings/transcript_text.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>

namespace wyvel::meetings {

namespace {

std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string utc_stamp(std::uint64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec);
}

} // namespace

std::string render_meeting_markdown(const api::meetings::Meeting& meeting, std::string_view version) {
    const auto& m = meeting.summary;
    const auto& job = meeting.notes;
    const bool finished = job && job->state == "done" && job->summary;
    const bool named = job && job->model && !job->model->empty();
    std::string out = "---\n";
    out += "title: " + json_string(m.title) + "\n";
    out += "date: " + utc_stamp(m.started_ms) + "\n";
    if (m.ended_ms) {
        const std::uint64_t length = *m.ended_ms > m.started_ms ? *m.ended_ms - m.started_ms : 0;
        out += fmt::format("minutes: {}\n", std::max<std::uint64_t>(1, (length + 59'999) / 60'000));
    }
    out += "generator: " + json_string(fmt::format("Quenlo {}", version)) + "\n";
    if (finished && named) out += "model: " + json_string(*job->model) + "\nai_generated: true\n";
    else out += "ai_generated: false\n";
    out += "---\n\n# " + m.title + "\n\n";
    if (finished) {
        if (named) out += fmt::format("_Written by {} on this computer. Check it before you share it._\n\n", *job->model);
        out += "## Summary\n\n" + *job->summary + "\n\n";
        if (!job->actions.empty()) {
            out += "## Action items\n\n";
            for (const auto& item : job->actions) {
                out += "- ";
                if (item.at_ms) out += "[" + elapsed_stamp(*item.at_ms) + "] ";
                if (item.owner) out += *item.owner + ": ";
                out += item.text + "\n";
            }
            out += "\n";
        }
    }
    if (!meeting.segments.empty()) {
        out += "## Transcript\n\n";
        for (const auto& line : transcript_lines(meeting.segments)) out += "- " + line + "\n";
    }
    return out;
}

asio::awaitable<engine::EngineResult<std::string>> export_meeting(std::shared_ptr<engine::Engine> engine,
                                                                  std::string id) {
    auto meeting = co_await load_meeting(engine, std::move(id));
    if (!meeting) co_return std::unexpected(std::move(meeting.error()));
    co_return render_meeting_markdown(*meeting, wyvel::version());
}

bool is_markdown_target(std::string_view path) {
    if (!path.starts_with('/')) return false;
    const auto slash = path.rfind('/');
    const auto name = path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
    const auto extension = name.substr(dot + 1);
    return extension.size() == 2 && (extension[0] == 'm' || extension[0] == 'M') &&
           (extension[1] == 'd' || extension[1] == 'D');
}

engine::EngineResult<void> write_export_file(const std::string& path, const std::string& document) {
    auto written = platform::write_atomically(path, document, 0600, false);
    if (written) return {};
    const auto& error = written.error();
    const std::string why = error.code() ? error.code().message() : error.message();
    return std::unexpected(engine::EngineError::other(fmt::format("Couldn't write {}: {}. Choose another folder.", path, why)));
}

} // namespace wyvel::meetings
