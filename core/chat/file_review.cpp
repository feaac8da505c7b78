#include "core/chat/file_review.hpp"

#include "core/changes/changes_of.hpp"
#include "core/chat/assist_run.hpp"
#include "core/chat/chat_of.hpp"
#include "core/chat/chat_runs.hpp"
#include "core/base/text/decimal_text.hpp"
#include "core/changes/changes_state.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/git_run.hpp"
#include "core/changes/operations.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/reviews/comment_lines.hpp"
#include "core/reviews/comment_store.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/store/records/call_store.hpp"
#include "core/store/safe_relative_path.hpp"

#include <fmt/format.h>

namespace wyvel::chat {
namespace {

using engine::EngineError;
using Comments = std::vector<reviews::ChangeComment>;
using Reviewed = engine::EngineResult<Comments>;

constexpr std::string_view no_store = "Comments need Quenlo's database, which couldn't be opened.";

// Holds the file's entry in the running reviews while it lives.
struct ReviewGuard {
    std::shared_ptr<ChatsState> state;
    std::pair<std::string, std::string> key;
    models::CancelToken stop;
    ReviewGuard(std::shared_ptr<ChatsState> s, std::pair<std::string, std::string> k, models::CancelToken token)
        : state(std::move(s)), key(std::move(k)), stop(std::move(token)) {}
    ReviewGuard(const ReviewGuard&) = delete;
    ReviewGuard& operator=(const ReviewGuard&) = delete;
    ~ReviewGuard() {
        std::lock_guard hold(state->review_lock);
        state->running_reviews.erase(key);
    }
};

EngineError changes_failure(const changes::ChangesError& error) { return changes::changes_engine_error(error); }

} // namespace

void cancel_review(engine::Engine& engine, const std::string& site, const std::string& path) {
    auto& state = *chat_of(engine);
    std::lock_guard hold(state.review_lock);
    if (auto it = state.running_reviews.find({site, path}); it != state.running_reviews.end()) it->second.cancel();
}

asio::awaitable<Reviewed> review_file_change(std::shared_ptr<engine::Engine> engine, std::string site, std::string path,
                                             std::optional<Selection> selection) {
    auto found = sites::site_by_name(*engine, site);
    if (!found) co_return std::unexpected(found.error());
    const auto folder = found->folder;
    if (!store_of(*engine)) co_return std::unexpected(EngineError::other(std::string(no_store)));
    if (!store::is_safe_relative_path(path))
        co_return std::unexpected(changes_failure(changes::ChangesError::of(changes::ChangesErrorKind::not_changed, path)));
    std::optional<ReviewGuard> guard;
    {
        auto state = chat_of(*engine);
        std::lock_guard hold(state->review_lock);
        if (state->running_reviews.contains({site, path}))
            co_return std::unexpected(EngineError::invalid(path + " is being reviewed already."));
        models::CancelToken stop;
        state->running_reviews.emplace(std::pair(site, path), stop);
        guard.emplace(state, std::pair(site, path), stop);
    }
    auto git = changes::git_program(*engine);
    if (!git) co_return std::unexpected(changes_failure(changes::ChangesError::of(changes::ChangesErrorKind::no_git)));

    auto first_read = [engine, git = *git, folder, path] {
        changes::JobPermit permit(*changes_of(*engine));
        return changes::file_diff(git, folder, path, changes::DiffOptions{});
    };
    auto diff = co_await run_blocking(std::move(first_read));
    if (!diff) co_return std::unexpected(EngineError::other(diff.error().message()));
    if (!*diff) co_return std::unexpected(changes_failure(diff->error()));
    const auto& file = **diff;
    if (file.kind == "tooLarge")
        co_return std::unexpected(EngineError::invalid(path + " is too large to review: Review reads files up to 1 MB."));
    if (file.kind == "binary") co_return std::unexpected(EngineError::invalid("Review works on text files."));
    auto prompt = review_prompt(file.patch, selection);
    if (prompt.added.empty()) {
        if (selection)
            co_return std::unexpected(EngineError::invalid(
                "The selected lines add nothing to review. Select added lines, then choose Review selection."));
        co_return std::unexpected(EngineError::invalid(path + "'s changes add no lines, and Review comments only on added lines."));
    }

    auto model = co_await model_for_assist(engine);
    if (!model) co_return std::unexpected(std::move(model.error()));
    auto request = review_request(path, prompt.rows);
    auto fit = estimate_fit(model->context, request);
    if (!fit.fits)
        co_return std::unexpected(EngineError::invalid(fmt::format(
            "{}'s changes are about {} tokens, more than this model takes at once ({}). Select some lines, then choose "
            "Review selection.",
            path, format_with_commas(fit.tokens), format_with_commas(fit.budget))));
    models::Sampling sampling;
    sampling.temperature = 0.2f;
    auto answer = co_await run_assist_model(engine, *model, std::move(request), 2048, sampling, models::Room::whole, guard->stop);
    if (guard->stop.cancelled()) co_return Comments{};
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto parsed = parse_review_comments(*answer, prompt.added);
    if (!parsed) co_return std::unexpected(assist_error(AssistError::unreadable));

    auto second_read = [engine, git = *git, folder, path] {
        changes::JobPermit permit(*changes_of(*engine));
        auto head = changes::repo_head_state(git, folder);
        return std::pair(reviews::read_text_lines(folder, path), std::move(head));
    };
    auto reread = co_await run_blocking(std::move(second_read));
    if (!reread) co_return std::unexpected(EngineError::other(reread.error().message()));
    auto& [lines, head] = *reread;
    if (!head) co_return std::unexpected(changes_failure(head.error()));
    if (guard->stop.cancelled()) co_return Comments{};
    if (!lines)
        co_return std::unexpected(EngineError::invalid("Quenlo couldn't read " + path +
                                                       " after the review, so its earlier suggestions stay. Check the "
                                                       "file is still there, then review again."));
    const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
    Comments made;
    for (auto& comment : *parsed) {
        const auto n = comment.line;
        if (n == 0 || n > lines->size() || reviews::line_key((*lines)[n - 1]) != reviews::line_key(prompt.texts[n]))
            co_return std::unexpected(EngineError::invalid(path + " changed during the review. Review it again."));
        reviews::ChangeComment c;
        c.id = reviews::new_comment_id();
        c.site = site;
        c.file = path;
        c.line = n;
        c.line_text = reviews::line_key((*lines)[n - 1]);
        c.on_change = true;
        c.head = *head;
        c.body = std::move(comment.text);
        c.by = reviews::CommentAuthor::model;
        c.kept = false;
        c.state = reviews::CommentState::open;
        c.created_ms = now;
        made.push_back(std::move(c));
    }
    std::optional<reviews::LineSpan> span;
    if (selection) span = reviews::LineSpan{selection->start, selection->end};
    auto work = [site, path, span, made](store::Connection& conn) {
        return reviews::replace_model_comments(conn, site, path, span, made);
    };
    auto stored = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!stored) co_return std::unexpected(EngineError::other(stored.error().text()));
    if (!*stored)
        co_return std::unexpected(EngineError::invalid(fmt::format("{} has {} open comments. Resolve some, then review again.",
                                                                   site, format_with_commas(reviews::open_comment_limit))));
    co_return made;
}

} // namespace wyvel::chat
