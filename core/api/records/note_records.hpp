#pragma once
// The records notes travel in between the daemon and its clients: a note in full, a list item,
// titles, tags and pictures.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api::notes {

struct NoteLink {
    std::string title;
    std::optional<std::string> id;
};
BOOST_DESCRIBE_STRUCT(NoteLink, (), (title, id))

struct NoteRef {
    std::string id;
    std::string title;
};
BOOST_DESCRIBE_STRUCT(NoteRef, (), (id, title))

struct NoteImage {
    std::string name;
    std::string mime;
    std::uint64_t bytes = 0;
};
BOOST_DESCRIBE_STRUCT(NoteImage, (), (name, mime, bytes))

struct Note {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> site;
    std::string by = "you";
    std::optional<std::string> changed_by;
    std::uint64_t created_ms = 0;
    std::uint64_t updated_ms = 0;
    bool pinned = false;
    std::vector<std::string> tags;
};
BOOST_DESCRIBE_STRUCT(Note, (), (id, title, body, site, by, changed_by, created_ms, updated_ms, pinned, tags))

// A note as the daemon answers it: the note, then what it links to, what links to it and its
// pictures. Clients read the note alone and pass over the rest.
struct NoteDetail {
    Note note;
    std::vector<NoteLink> links;
    std::vector<NoteRef> backlinks;
    std::vector<NoteImage> images;
    std::uint64_t links_updated = 0;
};
BOOST_DESCRIBE_STRUCT(NoteDetail, (), (note, links, backlinks, images, links_updated))

struct ListItem {
    std::string id;
    std::string title;
    std::optional<std::string> site;
    std::string by;
    std::optional<std::string> changed_by;
    std::uint64_t created_ms = 0;
    std::uint64_t updated_ms = 0;
    bool pinned = false;
    std::vector<std::string> tags;
    std::string snippet;
};
BOOST_DESCRIBE_STRUCT(ListItem, (), (id, title, site, by, changed_by, created_ms, updated_ms, pinned, tags, snippet))

struct TagCount {
    std::string tag;
    std::uint64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(TagCount, (), (tag, count))

struct SavedNoteImage {
    std::string name;
    std::string mime;
    std::uint64_t bytes = 0;
    std::string markdown;
};
BOOST_DESCRIBE_STRUCT(SavedNoteImage, (), (name, mime, bytes, markdown))

enum class NoteSort { updated, created, title, relevance };
BOOST_DESCRIBE_ENUM(NoteSort, updated, created, title, relevance)

} // namespace wyvel::api::notes

namespace wyvel::codec {
template <>
struct Options<api::notes::NoteLink> {
    static constexpr FieldOption fields[] = {{.member = "id", .omit_default = true}};
};
template <>
struct Options<api::notes::Note> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "title", .required = true},
                                             {.member = "body", .required = true},
                                             {.member = "site", .omit_default = true},
                                             {.member = "by", .required = true},
                                             {.member = "changed_by", .omit_default = true, .left_off = true},
                                             {.member = "created_ms", .required = true},
                                             {.member = "updated_ms", .required = true}};
};
template <>
struct Options<api::notes::NoteDetail> {
    static constexpr FieldOption fields[] = {{.member = "note", .flatten = true},
                                             {.member = "links_updated", .omit_default = true}};
};
template <>
struct Options<api::notes::ListItem> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "title", .required = true},
                                             {.member = "site", .omit_default = true},
                                             {.member = "by", .required = true},
                                             {.member = "changed_by", .omit_default = true, .left_off = true},
                                             {.member = "created_ms", .required = true},
                                             {.member = "updated_ms", .required = true},
                                             {.member = "snippet", .required = true}};
};
template <>
struct Options<api::notes::TagCount> {
    static constexpr FieldOption fields[] = {{.member = "tag", .required = true}, {.member = "count", .required = true}};
};
} // namespace wyvel::codec
