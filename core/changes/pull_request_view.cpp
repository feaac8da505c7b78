#include "core/changes/pull_request_view.hpp"

#include "core/agent_tools/outside_text.hpp"
#include "core/base/text/hidden_chars.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <limits>

namespace wyvel::changes {
namespace {

constexpr std::string_view github_web = "https://github.com";
constexpr std::size_t kept_notes = 30;
constexpr std::size_t kept_files = 300;

// Hidden characters dropped, then cut to `limit` characters.
std::string cleaned(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit * 4));
    std::size_t pos = 0, kept = 0;
    while (pos < text.size() && kept < limit) {
        const std::size_t start = pos;
        if (is_hidden_char(next_scalar(text, pos))) continue;
        out.append(text.substr(start, pos - start));
        ++kept;
    }
    return out;
}

// Hidden characters shown as markers, cut to `limit` characters without splitting a marker.
std::string marked(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t pos = 0, kept = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = next_scalar(text, pos);
        std::string unit = is_hidden_char(c) ? agent_tools::mark_hidden_chars(text.substr(start, pos - start)).text
                                             : std::string(text.substr(start, pos - start));
        const std::size_t length = scalar_count(unit);
        if (kept + length > limit) break;
        out += unit;
        kept += length;
    }
    return out;
}

void count(std::uint32_t& counter) {
    if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

std::string text_member(const nlohmann::json& entry, const char* name) {
    auto found = entry.find(name);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<PullRequestReview> notes_of(const std::vector<RawNote>& raw) {
    std::vector<PullRequestReview> out;
    const auto first = raw.size() > kept_notes ? raw.size() - kept_notes : 0;
    for (auto i = first; i < raw.size(); ++i) {
        const auto& note = raw[i];
        PullRequestReview review;
        review.author = note.author ? cleaned(note.author->login, 300) : std::string();
        review.body = cleaned(note.body, 2000);
        if (note.state) {
            if (auto state = cleaned(*note.state, 300); !state.empty()) review.state = std::move(state);
        }
        const auto& at = note.submitted_at ? note.submitted_at : note.created_at;
        review.at = at ? cleaned(*at, 300) : std::string();
        out.push_back(std::move(review));
    }
    return out;
}

} // namespace

Checks checks_from_rollup(const std::vector<nlohmann::json>& rollup) {
    Checks checks;
    for (const auto& entry : rollup) {
        if (!entry.is_object()) continue;
        const auto type = text_member(entry, "__typename");
        if (type == "CheckRun") {
            if (text_member(entry, "status") != "COMPLETED") {
                count(checks.pending);
                continue;
            }
            const auto conclusion = text_member(entry, "conclusion");
            if (conclusion == "SUCCESS" || conclusion == "NEUTRAL") count(checks.passed);
            else if (conclusion == "SKIPPED") count(checks.skipped);
            else count(checks.failed);
        } else if (type == "StatusContext") {
            const auto state = text_member(entry, "state");
            if (state == "SUCCESS") count(checks.passed);
            else if (state == "PENDING" || state == "EXPECTED") count(checks.pending);
            else count(checks.failed);
        }
    }
    checks.state = checks.failed     ? ChecksState::failing
                   : checks.pending  ? ChecksState::pending
                   : checks.passed || checks.skipped ? ChecksState::passing
                                                      : ChecksState::none;
    return checks;
}

std::optional<PullRequestView> pull_request_view(const RawView& raw, std::string_view owner, std::string_view name) {
    if (raw.url.size() <= github_web.size() || !raw.url.starts_with(github_web) || raw.url[github_web.size()] != '/')
        return std::nullopt;
    PullRequestView view;
    view.number = raw.number;
    view.repo = fmt::format("{}/{}", owner, name);
    view.title = cleaned(raw.title, 300);
    view.body = cleaned(raw.body, 8000);
    view.state = raw.state == "MERGED" ? PrState::merged : raw.state == "CLOSED" ? PrState::closed : PrState::open;
    view.draft = raw.is_draft;
    view.base = cleaned(raw.base_ref_name, 300);
    view.head = cleaned(raw.head_ref_name, 300);
    view.url = fmt::format("{}/{}/{}/pull/{}", github_web, owner, name, raw.number);
    view.checks = checks_from_rollup(raw.status_check_rollup);
    view.reviews = notes_of(raw.reviews);
    view.comments = notes_of(raw.comments);
    for (std::size_t i = 0; i < raw.files.size() && i < kept_files; ++i)
        view.files.push_back({marked(raw.files[i].path, 2000), raw.files[i].additions, raw.files[i].deletions});
    view.files_total = raw.files.size();
    return view;
}

} // namespace wyvel::changes
