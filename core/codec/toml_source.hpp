#pragma once
// Reads described records from TOML through the record codec (json_codec.hpp), so settings files
// follow the same member rules and give the same messages as JSON bodies. toml++ parses; this
// walks its tree.
//
// What TOML changes:
// - A table's keys are visited in the order of the file, not toml++'s sorted order, so the first
//   fault in the file is the one reported.
// - TOML has no null. Dates and times fit no member type and are refused as what they are.
// - An enum given as anything but a string or a table fails with "wanted string or table".
// - Positions are toml++'s: line and column from 1, the column counted in characters.

#include "core/codec/codec_error.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/source.hpp"

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::codec {

// A parsed TOML value (usually the root table).
class TomlSource {
public:
    explicit TomlSource(const toml::node& root) : current_(&root) {}

    std::vector<PathStep> path;
    // An enum that allows it may be given by its position (Options<E>::by_position).
    static constexpr bool parsed_value = true;

    bool peek(ValueKind& kind);
    bool take_null();
    bool take_bool(bool& out);
    bool take_number(Number& out);
    bool take_string(std::string_view& out);
    bool begin_object();
    bool next_key(std::string_view& key, bool& more);
    bool begin_array();
    bool next_element(bool& more);
    bool skip() { return true; }
    // The value as compact JSON, tables' keys in file order.
    bool take_raw(std::string& out);
    bool take_value(nlohmann::json& out);
    bool take_held(nlohmann::ordered_json& out);
    bool fail_data(std::string message);
    bool fail_sentence(std::string message);
    bool refuse_type(std::string_view expected);
    bool refuse_enum(bool wrong_map);
    bool refuse_extra();

    // The first error, with the path where it happened.
    CodecError take_error();

private:
    struct Entry {
        const toml::key* key = nullptr;  // none in an array
        const toml::node* node = nullptr;
    };
    struct Frame {
        const toml::node* container;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };

    bool next_entry(bool& more, const toml::key** key);

    const toml::node* current_;
    std::vector<Frame> frames_;
    std::string number_text_;
    CodecError error_;
};

static_assert(Source<TomlSource>);

// Parses one TOML document. Text that is not TOML gives a syntax error with toml++'s message and
// position. The caller bounds the text's size.
Decoded<toml::table> parse_toml(std::string_view text);

// Reads one T from a parsed value.
template <class T>
Decoded<T> decode_toml(const toml::node& root) {
    TomlSource src(root);
    T out{};
    if (!detail::read_any(src, out)) return std::unexpected(src.take_error());
    return out;
}

template <class T>
Decoded<T> decode_toml(std::string_view text) {
    auto table = parse_toml(text);
    if (!table) return std::unexpected(std::move(table.error()));
    return decode_toml<T>(*table);
}

// The error as a reader of the file wants it:
//
//   TOML parse error at line 3, column 12
//     |
//   3 | features = true
//     |            ^
//   invalid type: boolean `true`, expected struct Features for key `features`
//
// Without a position only the first line's "TOML parse error" and the message remain.
std::string toml_error_text(std::string_view text, const CodecError& error);

// A table's entries in the order of the file (toml++ iterates them sorted by key).
std::vector<std::pair<const toml::key*, toml::node*>> entries_in_file_order(toml::table& table);
std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_file_order(const toml::table& table);

// The position toml++ gives a node or key; none for a node made in memory.
std::optional<Position> toml_position(const toml::source_region& region);

// A value as JSON, tables' keys in file order; dates and times become their TOML text.
nlohmann::ordered_json toml_to_json(const toml::node& node);

// How the codec names a value it didn't expect: boolean `true`, integer `5`, date `1979-05-27`...
std::string describe_toml(const toml::node& node);

} // namespace wyvel::codec
