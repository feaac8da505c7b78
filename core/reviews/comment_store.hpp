#pragma once
// The review comments' rows in the main store's `change_comments` table. Each function runs on
// the store's thread, on the connection a job is given; the count and the write of an add share
// one job, so concurrent adds can't pass the limit between them.

#include "core/reviews/comments.hpp"
#include "core/store/store_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::reviews {

using store::Connection;
using store::StoreResult;
using store::StoreStatus;
namespace sqlite = store::sqlite;

// The columns every read of whole comments selects, in the record's order.
inline constexpr std::string_view comment_columns =
    "id, site, file, line, line_text, on_change, head, body, by, kept, state, created_ms, resolved_ms, resolved_by";

// A stored `by` or `state` outside the known words fails the read with its column.
sqlite::SqlResult<ChangeComment> read_comment_row(const sqlite::Statement& stmt);

StoreResult<std::optional<ChangeComment>> get_comment(Connection& conn, const std::string& site, const std::string& id);
// Ordered by file, line, creation and id; resolved ones only with `include_resolved`.
StoreResult<std::vector<ChangeComment>> list_comments(Connection& conn, const std::string& site,
                                                      const std::optional<std::string>& file, bool include_resolved);
StoreResult<std::int64_t> count_open_comments(Connection& conn, const std::string& site);

StoreStatus insert_change_comment(Connection& conn, const ChangeComment& comment);
// False, with nothing written, while the site already holds the limit of unresolved comments.
StoreResult<bool> add_comment_within_limit(Connection& conn, const ChangeComment& comment);

// Each answers whether a row changed.
StoreResult<bool> keep_comment(Connection& conn, const std::string& site, const std::string& id);
// Only the user's own unresolved comments take a new text.
StoreResult<bool> edit_own_comment(Connection& conn, const std::string& site, const std::string& id,
                                   const std::string& body);
StoreResult<bool> delete_comment(Connection& conn, const std::string& site, const std::string& id);
// A resolved comment keeps its first resolution.
StoreResult<bool> resolve_comment(Connection& conn, const std::string& site, const std::string& id,
                                  std::uint64_t at_ms, const std::string& by);

// The first and last line of a stretch of a file, both included.
struct LineSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// In one transaction: removes the model's comments on the file (within `span`, when given) that
// wait for Keep or Dismiss and aren't resolved, then inserts `added`; answers how many went. Any
// failure leaves the file's comments as they were.
StoreResult<std::int64_t> delete_model_comments(Connection& conn, const std::string& site, const std::string& file,
                                                const std::optional<LineSpan>& span,
                                                const std::vector<ChangeComment>& added);
// The same within the limit: false, with nothing changed, when the site's unresolved comments less
// those replaced plus the new ones would pass it.
StoreResult<bool> replace_model_comments(Connection& conn, const std::string& site, const std::string& file,
                                         const std::optional<LineSpan>& span, const std::vector<ChangeComment>& added);

// What bringing one comment up to date changes: its line and state, or its resolution by a commit.
struct CommentMove {
    std::string id;
    std::uint32_t line = 0;
    std::string line_text;
    CommentState state = CommentState::open;  // open or outdated
    bool operator==(const CommentMove&) const = default;
};
struct CommentCommitted {
    std::string id;
    bool operator==(const CommentCommitted&) const = default;
};
using CommentSync = std::variant<CommentMove, CommentCommitted>;

// All in one transaction, skipping resolved rows; the first failure rolls every one back.
StoreStatus apply_comment_anchors(Connection& conn, const std::string& site, const std::optional<std::string>& head,
                                  std::uint64_t at_ms, const std::vector<CommentSync>& updates);

// Drops resolved comments resolved before `resolved_cutoff_ms`, then answers
// drop_gone_sites_comments with `site_names`.
StoreResult<std::int64_t> prune_comments_job(Connection& conn, const std::vector<std::string>& site_names,
                                             std::uint64_t resolved_cutoff_ms, std::uint64_t gone_cutoff_ms);
// In one transaction: the unresolved comments of each site not among `site_names` (exact names)
// whose newest comment is older than the cut-off; answers how many went.
StoreResult<std::int64_t> drop_gone_sites_comments(Connection& conn, const std::vector<std::string>& site_names,
                                                   std::uint64_t cutoff_ms);

} // namespace wyvel::reviews
