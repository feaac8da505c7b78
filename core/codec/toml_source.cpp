/*
 * Walks a parsed toml++ tree as a cursor for the record codec, and turns TOML values and errors
 * into JSON and readable text. The cursor is current_, the value due next, with frames_ holding
 * the tables and arrays open around it. Opening a container pushes a frame, each further step
 * points current_ at the next child, and the end of the entries pops the frame. Taking a scalar
 * doesn't move the cursor. Typed takes use the node without checking its type, so peek has to come
 * first. The first failure is kept in error_ until take_error hands it over.
 */
#include "core/codec/toml_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

namespace wyvel::codec {
namespace {

// Text that already holds a point, an exponent or letters is left alone, so 1.5, 1e+20 and nan
// stay as fmt writes them.
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    // TOML writes a whole float as 60.0; keep that so the message shows what the file held.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

// Uses toml++'s stream output, which writes dates and times in TOML notation.
template <class V>
std::string toml_text(const V& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Orders by line first; columns matter only between entries on one line, as in an inline table.
bool before(const toml::source_position& a, const toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// Where a table entry stands in the file: its key, or its value for a key made in memory.
toml::source_position entry_position(const toml::key& key, const toml::node& node) {
    return key.source().begin.line != 0 ? key.source().begin : node.source().begin;
}

// The template lets the const and mutable overloads share one body. The pointers refer into the
// table, so the result is usable only while the table lives and its entries stay in place.
template <class Table, class Node>
std::vector<std::pair<const toml::key*, Node*>> sorted_entries(Table& table) {
    std::vector<std::pair<const toml::key*, Node*>> entries;
    for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
    // Stable, so entries with equal positions, such as several made in memory, keep toml++'s key
    // order.
    std::ranges::stable_sort(entries, [](const auto& a, const auto& b) {
        return before(entry_position(*a.first, *a.second), entry_position(*b.first, *b.second));
    });
    return entries;
}

} // namespace

std::vector<std::pair<const toml::key*, toml::node*>> entries_in_file_order(toml::table& table) {
    return sorted_entries<toml::table, toml::node>(table);
}

std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_file_order(const toml::table& table) {
    return sorted_entries<const toml::table, const toml::node>(table);
}

bool TomlSource::peek(ValueKind& kind) {
    switch (current_->type()) {
    case toml::node_type::table: kind = ValueKind::object; break;
    case toml::node_type::array: kind = ValueKind::array; break;
    case toml::node_type::string: kind = ValueKind::string; break;
    case toml::node_type::integer:
    case toml::node_type::floating_point: kind = ValueKind::number; break;
    case toml::node_type::boolean: kind = ValueKind::boolean; break;
    // TOML has no null; calling these null sends them to take_null or refuse_type, which name
    // them as what they are.
    case toml::node_type::none:
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: kind = ValueKind::null; break;
    }
    return true;
}

// Fails whatever the node is, because peek reports null only for dates, times and empty nodes. An
// optional member given 1979-05-27 thus ends with "invalid type: date `1979-05-27`, expected
// option".
bool TomlSource::take_null() {
    return fail_data(invalid_type(describe_toml(*current_), "option"));
}

// Needs a boolean node: as_boolean gives a null pointer for any other type, and it is dereferenced
// unchecked.
bool TomlSource::take_bool(bool& out) {
    out = current_->as_boolean()->get();
    return true;
}

// Fills float_value for integers too, so a floating-point member can be given as 2. Beyond 2^53
// that conversion may round, while int_value stays exact. The text lives in number_text_ and is
// overwritten by the next call.
bool TomlSource::take_number(Number& out) {
    if (const auto* integer = current_->as_integer()) {
        out.kind = NumberKind::int64;
        out.int_value = integer->get();
        out.float_value = static_cast<double>(out.int_value);
        number_text_ = std::to_string(out.int_value);
    } else {
        out.kind = NumberKind::floating;
        out.float_value = current_->as_floating_point()->get();
        number_text_ = float_text(out.float_value);
    }
    out.text = number_text_;
    return true;
}

// The view points into the tree's own string, not into a copy.
bool TomlSource::take_string(std::string_view& out) {
    out = current_->as_string()->get();
    return true;
}

// Lists the entries once, in file order, and leaves current_ on the table until next_key moves it
// to the first value.
bool TomlSource::begin_object() {
    Frame frame{current_, {}, 0};
    for (const auto& [key, node] : entries_in_file_order(*current_->as_table())) frame.entries.push_back({key, node});
    frames_.push_back(std::move(frame));
    return true;
}

// Shared step for tables and arrays, working on the innermost open frame; calling it without a
// matching begin_object or begin_array breaks the pairing. It overwrites current_ whatever was
// done with the previous child, which is why skip has nothing to do.
bool TomlSource::next_entry(bool& more, const toml::key** key) {
    Frame& frame = frames_.back();
    more = frame.next < frame.entries.size();
    if (!more) {
        // Back on the container, so a fault found after its last entry, such as a missing member,
        // is placed at the table itself. This must precede pop_back, which destroys the frame that
        // the reference names.
        current_ = frame.container;
        frames_.pop_back();
        return true;
    }
    const Entry& entry = frame.entries[frame.next++];
    current_ = entry.node;
    if (key) *key = entry.key;
    return true;
}

// At the end of the table key is left untouched, so callers must look at more first.
bool TomlSource::next_key(std::string_view& key, bool& more) {
    const toml::key* found = nullptr;
    next_entry(more, &found);
    if (more) key = found->str();
    return true;
}

// Elements already come in file order, so no sorting is needed; the null key marks them as array
// entries.
bool TomlSource::begin_array() {
    Frame frame{current_, {}, 0};
    for (const auto& node : *current_->as_array()) frame.entries.push_back({nullptr, &node});
    frames_.push_back(std::move(frame));
    return true;
}

bool TomlSource::next_element(bool& more) { return next_entry(more, nullptr); }

bool TomlSource::take_raw(std::string& out) {
    // Compact and with non-ASCII characters kept. The replace handler puts U+FFFD for invalid
    // UTF-8, where the default handler would throw.
    out = toml_to_json(*current_).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return true;
}

bool TomlSource::take_value(nlohmann::json& out) {
    // The conversion to plain json sorts members by name; take_held keeps the file's order.
    out = nlohmann::json(toml_to_json(*current_));
    return true;
}

// Only the first error is recorded, an empty message meaning none so far. Returning false lets
// callers fail and return in one statement.
bool TomlSource::fail_data(std::string message) {
    if (error_.message.empty()) {
        error_.kind = ErrorKind::data;
        error_.message = std::move(message);
        error_.position = toml_position(current_->source());
    }
    return false;
}

bool TomlSource::take_held(nlohmann::ordered_json& out) {
    out = toml_to_json(*current_);
    return true;
}

bool TomlSource::fail_sentence(std::string message) {
    // Set before fail_data, which fills the message this test relies on. Without the test, a later
    // call would change the flag of an error already recorded.
    if (error_.message.empty()) error_.sentence = true;
    return fail_data(std::move(message));
}

bool TomlSource::refuse_type(std::string_view expected) {
    return fail_data(invalid_type(describe_toml(*current_), expected));
}

bool TomlSource::refuse_enum(bool wrong_map) {
    if (wrong_map) return fail_data("invalid value: map, expected map with a single key");
    return fail_data("wanted string or table");
}

bool TomlSource::refuse_extra() {
    // Counts the whole array, not the elements read so far: three elements for a two-member record
    // give "invalid length 3".
    return fail_data(
        fmt::format("invalid length {}, expected fewer elements in array", frames_.back().entries.size()));
}

// The path is copied here rather than at the failure, so it must not have been unwound in between.
CodecError TomlSource::take_error() {
    error_.path = path;
    return std::move(error_);
}

Decoded<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        CodecError out;
        out.kind = ErrorKind::syntax;
        // Copied because description refers to the exception, which ends with this handler.
        out.message = std::string(error.description());
        out.position = toml_position(error.source());
        return std::unexpected(std::move(out));
    }
}

std::optional<Position> toml_position(const toml::source_region& region) {
    if (region.begin.line == 0) return std::nullopt;
    return Position{region.begin.line, region.begin.column};
}

// Builds the quoted line and the caret from the text that was parsed; with any other text the
// position would point at the wrong place.
std::string toml_error_text(std::string_view text, const CodecError& error) {
    std::string message = error.message;
    if (!error.path.empty()) message += fmt::format(" for key `{}`", error.path_text());
    if (!error.position) return "TOML parse error: " + message;

    const std::size_t line = error.position->line;
    std::string_view quoted = text;
    // Skips line - 1 newlines. If the text has fewer lines, the quote ends up empty instead of
    // reading past the end.
    for (std::size_t n = 1; n < line; ++n) {
        auto end = quoted.find('\n');
        quoted = end == std::string_view::npos ? std::string_view{} : quoted.substr(end + 1);
    }
    quoted = quoted.substr(0, quoted.find('\n'));
    if (quoted.ends_with('\r')) quoted.remove_suffix(1);

    // The caret goes under the column's character; tabs are kept so it lines up with them.
    std::string pad;
    // Counts characters as toml++ counts columns, skipping UTF-8 continuation bytes (10xxxxxx).
    // For column 8 the loop stops at the eighth character with seven in pad; a column past the end
    // leaves the caret just after the line.
    std::size_t characters = 0;
    for (char c : quoted) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        if (++characters >= error.position->column) break;
        pad += c == '\t' ? '\t' : ' ';
    }
    std::string number = std::to_string(line);
    std::string gutter(number.size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}", line,
                       error.position->column, gutter, number, quoted, gutter, pad, message);
}

// Recurses through tables and arrays. An empty node becomes JSON null.
nlohmann::ordered_json toml_to_json(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table: {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [key, value] : entries_in_file_order(*node.as_table()))
            out[std::string(key->str())] = toml_to_json(*value);
        return out;
    }
    case toml::node_type::array: {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : *node.as_array()) out.push_back(toml_to_json(item));
        return out;
    }
    case toml::node_type::string: return node.as_string()->get();
    case toml::node_type::integer: return node.as_integer()->get();
    case toml::node_type::floating_point: return node.as_floating_point()->get();
    case toml::node_type::boolean: return node.as_boolean()->get();
    case toml::node_type::date: return toml_text(node.as_date()->get());
    case toml::node_type::time: return toml_text(node.as_time()->get());
    case toml::node_type::date_time: return toml_text(node.as_date_time()->get());
    case toml::node_type::none: break;
    }
    return nullptr;
}

// The words for tables and arrays are "map" and "sequence", since the result goes straight into
// "invalid type" messages.
std::string describe_toml(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::string: return describe_string(node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
        return fmt::format("floating point `{}`", float_text(node.as_floating_point()->get()));
    case toml::node_type::boolean: return describe_bool(node.as_boolean()->get());
    case toml::node_type::date: return fmt::format("date `{}`", toml_text(node.as_date()->get()));
    case toml::node_type::time: return fmt::format("time `{}`", toml_text(node.as_time()->get()));
    case toml::node_type::date_time:
        return fmt::format("datetime `{}`", toml_text(node.as_date_time()->get()));
    case toml::node_type::none: break;
    }
    return "nothing";
}

} // namespace wyvel::codec
