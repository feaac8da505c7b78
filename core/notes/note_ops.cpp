/*
 * Carries out the note operations: each checks its input, runs its SQL as a job on the database
 * thread through on_store, and turns failures into engine errors. Creating and changing a note
 * announce the change and then read the note back through load_note, so callers get the stored
 * state. Pictures live in two places, a file named by its content and a row in the store, and the
 * order of those two steps matters. File work goes through run_blocking. The clock and the time
 * pictures are kept come from the engine's notes state when it has one.
 */
#include "core/notes/note_ops.hpp"

#include "core/base/hash.hpp"
#include "core/base/log.hpp"
#include "core/base/text/titles.hpp"
#include "core/base/utf8.hpp"
#include "core/api/event.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/notes/note_markup.hpp"
#include "core/notes/note_pictures.hpp"
#include "core/notes/notes_of.hpp"
#include "core/sites/site_registry.hpp"
#include "core/store/records/call_store.hpp"
#include "core/store/open_store.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>

namespace wyvel::notes {

namespace {

using engine::EngineError;
using engine::EngineResult;
using store::sqlite::sql_fail;

constexpr std::string_view target = "wyveld";
constexpr std::string_view no_store_text = "Notes need Quenlo's database, which couldn't be opened.";
constexpr std::string_view kinds_text =
    "Notes keep PNG, JPEG, GIF and WebP pictures. Save it as one of those and add it again.";

std::unexpected<EngineError> invalid(std::string text) { return std::unexpected(EngineError::invalid(std::move(text))); }

// A KB is 1000 bytes here and the division drops any remainder, while the picture limit further
// down is shown in units of 1024 * 1024 bytes.
std::string body_too_long() {
    return fmt::format("A note holds at most {} KB of text. Split it into two notes.", max_note_body_bytes / 1000);
}

// An engine without notes state falls back to the system clock.
std::int64_t notes_now(const Engine& engine) {
    return notes_of(engine) ? notes_of(engine)->clock() : now_ms();
}
std::uint64_t unsigned_now(const Engine& engine) {
    // A negative time would wrap to a huge number in the cast, so it becomes 0.
    auto now = notes_now(engine);
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// Runs `work(conn)` (answering SqlResult<T>) on the database thread.
template <class T, class F>
Op<T> on_store(std::shared_ptr<Engine> engine, F work) {
    // The engine pointer is held by value in the coroutine, which keeps the engine alive while the
    // job runs. Without an open store the operation ends here and work is never called.
    if (!store_of(*engine)) co_return std::unexpected(EngineError::other(std::string(no_store_text)));
    auto job = [work = std::move(work)](store::Connection& conn) mutable -> store::StoreResult<T> {
        return store::from_sql(work(conn));
    };
    auto answer = co_await store::call_store(*store_of(*engine), std::move(job));
    // Store errors become engine errors here, so the operations below hand them on as they are.
    if (!answer) co_return std::unexpected(EngineError::from_store(answer.error().to_error()));
    co_return std::move(*answer);
}

// Called once the store job has succeeded, so a refused or failed change sends nothing. Creating,
// changing and deleting a note send it; saving a picture doesn't.
void emit_notes_changed(Engine& engine) { events_of(engine)->send(api::NotesEvent{}); }

// A clash with a stored id fails the insert as a store error.
std::optional<std::string> new_note_id() {
    // Eight random bytes give an id of 16 hex digits.
    std::array<std::uint8_t, 8> bytes{};
    // RAND_bytes answers 1 on success. Anything else gives no id, as the zeroed array would
    // otherwise be used as one.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    return to_hex(bytes);
}

// Changes A to Z only and leaves the bytes of other characters alone, which is enough for
// comparing a name with "you".
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Trims before cutting, so leading spaces don't use up the limit. A name of spaces alone comes out
// empty, which callers treat as no name given.
std::string cut_author(std::string_view by) { return std::string(first_chars(trim_unicode_space(by), max_note_author_chars)); }

std::string no_note(const std::string& id) { return "There's no note " + id; }

// The site text without its spaces and every trailing ".{tld}".
std::string bare_site(const Engine& engine, std::string_view value) {
    // With the top-level domain "test", " shop.test.test " becomes "shop" and ".test" becomes
    // empty, which callers take as no site.
    const std::string suffix = "." + engine::tld_snapshot(engine);
    auto name = trim_unicode_space(value);
    while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    return std::string(name);
}

} // namespace

// Both steps run later, when the store opens, so the folder is worked out now and held by value
// rather than through data_dir. The reindex passes its error back to the store, while the tidy
// step returns nothing.
void add_store_open_steps(store::StoreOpenOptions& options, const std::filesystem::path& data_dir) {
    options.reindex_notes = [](store::Connection& conn) { return store::from_sql(reindex_all(conn)); };
    options.before_start.push_back(
        [folder = note_image_folder(data_dir)](store::Connection& conn) { tidy_note_images(conn, folder); });
}

// A field that is absent isn't checked, so a patch is judged only on what it changes. An empty
// body is allowed, an empty title isn't.
EngineResult<void> check_note_fields(const std::optional<std::string>& title, const std::optional<std::string>& body) {
    if (title) {
        auto trimmed = trim_unicode_space(*title);
        if (trimmed.empty()) return invalid("A note needs a title.");
        if (auto refusal = title_refusal(*title, "note")) return invalid(std::move(*refusal));
        if (char_count(*title) > max_note_title_chars)
            return invalid(fmt::format("A note's title is at most {} characters.", max_note_title_chars));
        // Line breaks are looked for in the trimmed title because that is the form stored: one at
        // the very end passes this test, one between two words doesn't.
        if (title->find('|') != std::string::npos || title->find("[[") != std::string::npos ||
            title->find("]]") != std::string::npos || trimmed.find_first_of("\n\r") != std::string_view::npos)
            return invalid("A note's title can't contain |, [[, ]] or a line break, because links between notes use "
                           "them. Take them out of the title.");
    }
    // The body limit counts bytes, unlike the title's, which counts characters, so accented
    // letters use up more of it.
    if (body && body->size() > max_note_body_bytes) return invalid(body_too_long());
    return {};
}

// Success has two forms: an empty optional means no site, and a name means a site that exists.
// Callers must check for the error before looking inside.
EngineResult<std::optional<std::string>> note_site_arg(const Engine& engine, const std::string& value) {
    auto name = bare_site(engine, value);
    if (name.empty()) return std::optional<std::string>{};
    if (!sites::site_exists(engine, name)) return std::unexpected(EngineError::no_site(name));
    return std::optional<std::string>(std::move(name));
}

std::optional<std::string> optional_site_filter(const Engine& engine, const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // A value with nothing left after the cut filters nothing, the same as no value.
    auto name = bare_site(engine, *value);
    if (name.empty()) return std::nullopt;
    return name;
}

// The event goes out before the note is read back. If that last read fails, the caller gets an
// error although the note is already stored.
Op<NoteDetail> create_note(std::shared_ptr<Engine> engine, NewNote input) {
    if (auto c = check_note_fields(input.title, input.body); !c) co_return std::unexpected(c.error());
    NewNoteRow row;
    row.now = unsigned_now(*engine);
    auto id = new_note_id();
    if (!id) co_return std::unexpected(EngineError::other("Couldn't make a note id: the system's random source failed."));
    row.id = std::move(*id);
    row.title = std::string(trim_unicode_space(input.title));
    if (input.site) {
        auto site = note_site_arg(*engine, *input.site);
        if (!site) co_return std::unexpected(std::move(site.error()));
        row.site = std::move(*site);
    }
    row.by = input.by ? cut_author(*input.by) : std::string();
    // A missing author and one made only of spaces both end up as "you".
    if (row.by.empty()) row.by = "you";
    row.body = std::move(input.body);
    // The row is moved into the job below, so the id needed for reading the note back is copied
    // first.
    const std::string note_id = row.id;
    auto work = [row = std::move(row)](store::Connection& conn) -> SqlResult<bool> {
        if (auto s = insert_note(conn, row); !s) return sql_fail(std::move(s.error()));
        return true;
    };
    auto inserted = co_await on_store<bool>(engine, std::move(work));
    if (!inserted) co_return std::unexpected(std::move(inserted.error()));
    emit_notes_changed(*engine);
    co_return co_await load_note(engine, note_id);
}

Op<NoteDetail> change_note(std::shared_ptr<Engine> engine, std::string id, NotePatch patch) {
    if (auto c = check_note_fields(patch.title, patch.body); !c) co_return std::unexpected(c.error());
    // Looks at the added text alone. The store job can still answer too_long, which gives the same
    // sentence.
    if (patch.append && patch.append->size() > max_note_body_bytes) co_return invalid(body_too_long());
    NoteChange change;
    if (patch.site) {
        auto site = note_site_arg(*engine, *patch.site);
        if (!site) co_return std::unexpected(std::move(site.error()));
        change.site = std::move(*site);
    }
    if (patch.by) {
        auto by = cut_author(*patch.by);
        // "You" and " YOU " count as "you" and leave changed_by unset, as does an empty name.
        if (!by.empty() && lower_ascii(by) != "you") change.changed_by = std::move(by);
    }
    if (patch.title) change.title = std::string(trim_unicode_space(*patch.title));
    change.body = std::move(patch.body);
    change.append = std::move(patch.append);
    change.pinned = patch.pinned;
    change.now = unsigned_now(*engine);
    // The id is copied into the job because the error text and the read afterwards still need it.
    auto work = [id, change = std::move(change)](store::Connection& conn) { return update_note(conn, id, change); };
    auto changed = co_await on_store<NoteChanged>(engine, std::move(work));
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    // An unknown id and a text that is too long arrive as ordinary answers of the job, not as
    // store errors. Both return before the event is sent.
    switch (changed->outcome) {
    case NoteChangeOutcome::not_found: co_return std::unexpected(EngineError::missing(no_note(id)));
    case NoteChangeOutcome::too_long: co_return invalid(body_too_long());
    case NoteChangeOutcome::updated: break;
    }
    emit_notes_changed(*engine);
    auto note = co_await load_note(engine, id);
    // The number comes from the update's own answer, so it is carried over to the note that was
    // read afterwards.
    if (note) note->links_updated = changed->links_updated;
    co_return note;
}

Op<void> delete_note(std::shared_ptr<Engine> engine, std::string id) {
    auto work = [id](store::Connection& conn) { return delete_note_row(conn, id); };
    auto deleted = co_await on_store<bool>(engine, std::move(work));
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    // False means that no note had this id, so deleting the same note twice answers missing the
    // second time and sends no event.
    if (!*deleted) co_return std::unexpected(EngineError::missing(no_note(id)));
    emit_notes_changed(*engine);
    co_return EngineResult<void>{};
}

Op<NoteDetail> load_note(std::shared_ptr<Engine> engine, std::string id) {
    auto work = [id](store::Connection& conn) { return read_note_detail(conn, id); };
    auto note = co_await on_store<std::optional<NoteDetail>>(engine, std::move(work));
    // Two layers are unpacked: the outer one fails when the store does, the inner one is empty
    // when there is no such note.
    if (!note) co_return std::unexpected(std::move(note.error()));
    if (!*note) co_return std::unexpected(EngineError::missing(no_note(id)));
    co_return std::move(**note);
}

Op<std::vector<ListItem>> list_notes(std::shared_ptr<Engine> engine, NoteQuery query) {
    auto work = [query = std::move(query)](store::Connection& conn) { return search_notes(conn, query); };
    co_return co_await on_store<std::vector<ListItem>>(engine, std::move(work));
}

Op<std::vector<TagCount>> list_note_tags(std::shared_ptr<Engine> engine, std::optional<std::string> site) {
    // The site goes to the query as given; a caller who wants the domain cut off has to run
    // optional_site_filter first.
    auto work = [site = std::move(site)](store::Connection& conn) { return count_note_tags(conn, site); };
    co_return co_await on_store<std::vector<TagCount>>(engine, std::move(work));
}

Op<std::vector<NoteRef>> note_titles(std::shared_ptr<Engine> engine) {
    auto work = [](store::Connection& conn) { return select_note_titles(conn); };
    co_return co_await on_store<std::vector<NoteRef>>(engine, std::move(work));
}

// The file is written before its row, so a failed write leaves no row behind. If the row fails
// instead, the file stays in the folder without one.
Op<SavedNoteImage> save_note_image(std::shared_ptr<Engine> engine, std::string bytes) {
    // Exactly 10 * 1024 * 1024 bytes still pass, and the shift by 20 turns that limit into the 10
    // shown in the message.
    if (bytes.size() > note_image_max_bytes)
        co_return invalid(fmt::format("A picture in a note can be at most {} MB.", note_image_max_bytes >> 20));
    auto kind = sniff_note_image(bytes);
    if (!kind) co_return invalid(std::string(kinds_text));
    const auto folder = note_image_folder(data_dir_of(*engine));
    // The write runs twice, so its closure shares one copy of the bytes instead of duplicating a
    // picture of several megabytes.
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    auto write = [shared, folder, kind = *kind]() { return write_note_image_file(folder, *shared, kind); };
    auto written = co_await run_blocking(write);
    if (!written) co_return std::unexpected(EngineError::other(written.error().message()));
    NoteImage image{*written, std::string(kind->mime), shared->size()};
    const auto now = unsigned_now(*engine);
    auto work = [image, now](store::Connection& conn) -> SqlResult<bool> {
        if (auto s = insert_note_image(conn, image, now); !s) return sql_fail(std::move(s.error()));
        return true;
    };
    auto inserted = co_await on_store<bool>(engine, std::move(work));
    if (!inserted) co_return std::unexpected(std::move(inserted.error()));
    // A sweep may have removed the file between the write and the row.
    auto again = co_await run_blocking(std::move(write));
    // When the file is still there, the second call finds its name and writes nothing.
    if (!again) co_return std::unexpected(EngineError::other(again.error().message()));
    co_return SavedNoteImage{image.name, image.mime, image.bytes, fmt::format("![](wyvel-image:{})", image.name)};
}

Op<PictureData> get_note_image(std::shared_ptr<Engine> engine, std::string name) {
    // The name becomes part of a file path below, so it must first have the exact form of a
    // picture name.
    if (!is_note_image_name(name)) co_return invalid(name + " isn't a note picture's name.");
    auto work = [name](store::Connection& conn) { return find_note_image(conn, name); };
    auto row = co_await on_store<std::optional<NoteImage>>(engine, std::move(work));
    if (!row) co_return std::unexpected(std::move(row.error()));
    const std::string missing = "There's no note picture " + name;
    if (!*row) co_return std::unexpected(EngineError::missing(missing));
    auto read = [folder = note_image_folder(data_dir_of(*engine)), name] {
        return read_note_image_file(folder, name);
    };
    auto bytes = co_await run_blocking(std::move(read));
    if (!bytes) co_return std::unexpected(EngineError::other(bytes.error().message()));
    // A row whose file is gone gives the same answer as no row at all.
    if (!*bytes) co_return std::unexpected(EngineError::missing(missing));
    co_return PictureData{name, (*row)->mime, std::move(**bytes)};
}

asio::awaitable<void> sweep_note_pictures(std::weak_ptr<Engine> weak, std::int64_t now) {
    // Holding only a weak pointer until now lets the engine close before the sweep starts, which
    // then ends quietly. Once locked, the engine stays alive until the sweep is done.
    auto engine = weak.lock();
    if (!engine || !store_of(*engine)) co_return;
    const auto keep = notes_of(*engine) ? notes_of(*engine)->keep_ms : note_image_keep_ms;
    auto work = [folder = note_image_folder(data_dir_of(*engine)), now, keep](store::Connection& conn) {
        return sweep_note_images(conn, folder, now, keep);
    };
    auto removed = co_await on_store<std::uint64_t>(engine, std::move(work));
    // There is no caller to hand an error to, so it is logged. A sweep that removes nothing logs
    // nothing.
    if (!removed) log::warn(target, "couldn't clear out unused note pictures", {{"error", removed.error().text()}});
    else if (*removed != 0) log::info(target, "removed pictures no note shows", {{"removed", *removed}});
}

} // namespace wyvel::notes
