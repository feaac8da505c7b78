#pragma once
// The notes' engine operations: checks and defaults here, the store work in one job on the
// database thread, then the `notes` event.

#include "core/api/bodies/note_bodies.hpp"
#include "core/base/runtime.hpp"
#include "core/base/time.hpp"
#include "core/engine/engine_error.hpp"
#include "core/notes/note_records.hpp"
#include "core/notes/note_store.hpp"


#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::store {
struct StoreOpenOptions;
}

namespace wyvel::notes {

using engine::Engine;
template <class T>
using Op = asio::awaitable<engine::EngineResult<T>>;

// The notes' clock and how long an unnamed picture is kept, which tests move and shorten.
struct NotesState {
    std::function<std::int64_t()> clock = now_ms;
    std::int64_t keep_ms = note_image_keep_ms;
};

// What the store's opening does for notes: the reindex inside the migration that adds the index
// tables, and the tidy of the pictures folder.
void add_store_open_steps(store::StoreOpenOptions& options, const std::filesystem::path& data_dir);

// The first broken rule's sentence (Invalid).
engine::EngineResult<void> check_note_fields(const std::optional<std::string>& title,
                                             const std::optional<std::string>& body);
// A note's site argument: trimmed, the top-level domain cut off; empty is no site, else the site
// must exist.
engine::EngineResult<std::optional<std::string>> note_site_arg(const Engine& engine, const std::string& value);
// A list filter: the same cut, never checked.
std::optional<std::string> optional_site_filter(const Engine& engine, const std::optional<std::string>& value);

using api::NewNote;
using api::NotePatch;

Op<NoteDetail> create_note(std::shared_ptr<Engine> engine, NewNote input);
Op<NoteDetail> change_note(std::shared_ptr<Engine> engine, std::string id, NotePatch patch);
Op<void> delete_note(std::shared_ptr<Engine> engine, std::string id);
Op<NoteDetail> load_note(std::shared_ptr<Engine> engine, std::string id);
Op<std::vector<ListItem>> list_notes(std::shared_ptr<Engine> engine, NoteQuery query);
Op<std::vector<TagCount>> list_note_tags(std::shared_ptr<Engine> engine, std::optional<std::string> site);
Op<std::vector<NoteRef>> note_titles(std::shared_ptr<Engine> engine);

// The decoded bytes of a pasted picture: checked, written by content and recorded.
Op<SavedNoteImage> save_note_image(std::shared_ptr<Engine> engine, std::string bytes);
struct PictureData {
    std::string name;
    std::string mime;
    std::string bytes;
};
Op<PictureData> get_note_image(std::shared_ptr<Engine> engine, std::string name);

// The store upkeep's retention step for pictures at `now`; logs its outcome.
asio::awaitable<void> sweep_note_pictures(std::weak_ptr<Engine> engine, std::int64_t now);

} // namespace wyvel::notes
