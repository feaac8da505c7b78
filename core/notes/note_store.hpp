#pragma once
// The notes tables as they are used on the database thread. Changes of a note and of the index
// rows read from its text happen in one transaction, so no reader sees them disagree.

#include "core/notes/note_records.hpp"
#include "core/store/sqlite.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::notes {

using store::sqlite::Connection;
using store::sqlite::SqlResult;
using store::sqlite::SqlStatus;

inline constexpr std::size_t max_note_title_chars = 200;
inline constexpr std::size_t max_note_body_bytes = 200000;
inline constexpr std::size_t max_note_author_chars = 60;
inline constexpr std::int64_t note_image_keep_ms = 7LL * 24 * 60 * 60 * 1000;

struct NewNoteRow {
    std::string id;
    std::string title;  // trimmed
    std::string body;
    std::string by;
    std::optional<std::string> site;
    std::uint64_t now = 0;
};
SqlStatus insert_note(Connection& conn, const NewNoteRow& row);

// Absent site: leave it; a site of nullopt inside: clear it.
struct NoteChange {
    std::optional<std::string> title{};  // trimmed
    std::optional<std::string> body{};
    std::optional<std::string> append{};
    std::optional<std::optional<std::string>> site{};
    std::optional<std::string> changed_by{};
    std::optional<bool> pinned{};
    std::uint64_t now = 0;
};
enum class NoteChangeOutcome { updated, not_found, too_long };
struct NoteChanged {
    NoteChangeOutcome outcome = NoteChangeOutcome::updated;
    std::uint64_t links_updated = 0;
};
SqlResult<NoteChanged> update_note(Connection& conn, const std::string& id, const NoteChange& change);

// Inside the caller's transaction: the title key, tags, links and picture references again.
SqlStatus reindex_note(Connection& conn, const std::string& id, const std::string& title, const std::string& body);
SqlStatus reindex_all(Connection& conn);
// Links in other notes to `old_key` follow the new title, unless another note still has that key.
SqlResult<std::uint64_t> rewrite_links_after_retitle(Connection& conn, const std::string& id,
                                                     const std::string& old_key, const std::string& new_title);

// The note with its links, backlinks and pictures; none when there is no such note.
SqlResult<std::optional<NoteDetail>> read_note_detail(Connection& conn, const std::string& id);
SqlResult<bool> delete_note_row(Connection& conn, const std::string& id);
SqlResult<std::vector<NoteRef>> select_note_titles(Connection& conn);
SqlStatus move_notes_site(Connection& conn, const std::string& from, const std::string& to);

struct NoteQuery {
    std::optional<std::string> text{};
    std::optional<std::string> site{};
    std::optional<std::string> tag{};
    std::optional<NoteSort> sort{};
};
SqlResult<std::vector<ListItem>> search_notes(Connection& conn, const NoteQuery& query);
SqlResult<std::vector<TagCount>> count_note_tags(Connection& conn, const std::optional<std::string>& site);

SqlStatus insert_note_image(Connection& conn, const NoteImage& image, std::uint64_t now);
// None for a name of the wrong form (without a query) or without a row.
SqlResult<std::optional<NoteImage>> find_note_image(Connection& conn, const std::string& name);
// Marks pictures used or unused, removes those unused for `keep_ms` (rows, then their files after
// the commit); answers how many went.
SqlResult<std::uint64_t> sweep_note_images(Connection& conn, const std::filesystem::path& folder, std::int64_t now,
                                           std::int64_t keep_ms);
// At opening: files without a row are set aside, rows without a file forgotten. Logs its outcome.
void tidy_note_images(Connection& conn, const std::filesystem::path& folder);

} // namespace wyvel::notes
