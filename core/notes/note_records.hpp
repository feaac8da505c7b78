#pragma once
// The note records under the notes module's own names; they are defined with the API's records,
// which clients read without the notes module.

#include "core/api/records/note_records.hpp"

namespace wyvel::notes {

using api::notes::ListItem;
using api::notes::Note;
using api::notes::NoteDetail;
using api::notes::NoteImage;
using api::notes::NoteLink;
using api::notes::NoteRef;
using api::notes::NoteSort;
using api::notes::SavedNoteImage;
using api::notes::TagCount;

} // namespace wyvel::notes
