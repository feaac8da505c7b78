// libyaml at event level: its events carry the anchors, aliases and styles that the limits need,
// which a document-level reader would already have expanded.
#include "core/codec/guarded_yaml.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <map>

namespace wyvel::codec {
namespace {

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1'048'576) return fmt::format("{} KB", (bytes + 1023) / 1024);
    return fmt::format("{} MB", bytes / 1'048'576);
}

std::string grouped(std::uint64_t n) {
    auto digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

struct Parser {
    yaml_parser_t parser{};
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser() { yaml_parser_delete(&parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

struct Event {
    yaml_event_t event{};
    ~Event() { yaml_event_delete(&event); }
};

// A finished node and what it cost, for anchors.
struct Anchored {
    PlainYaml node;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint32_t depth = 0;
};

struct Open {
    PlainYaml node;
    std::optional<std::string> anchor;
    std::uint64_t entries_at = 0;
    std::uint64_t bytes_at = 0;
    std::uint32_t deepest = 0; // levels below this one
    std::optional<PlainYaml> pending_key;
};

} // namespace

const YamlSequence* PlainYaml::sequence() const {
    auto* p = std::get_if<std::shared_ptr<YamlSequence>>(&value);
    return p ? p->get() : nullptr;
}

const YamlMapping* PlainYaml::mapping() const {
    auto* p = std::get_if<std::shared_ptr<YamlMapping>>(&value);
    return p ? p->get() : nullptr;
}

std::string yaml_guard_error_text(const YamlGuardError& error) {
    using K = YamlGuardError::Kind;
    switch (error.kind) {
    case K::too_big: return fmt::format("it's bigger than {}, more than Quenlo reads", size_text(error.limits.max_bytes));
    case K::anchors_refused:
        return "it uses YAML anchors or aliases (&name, *name), which Quenlo doesn't read here";
    case K::alias_budget: {
        const auto budget = error.limits.aliases.value_or(YamlAliasBudget{});
        return fmt::format("its YAML aliases (*name) copy in more than {} entries or {}, more than Quenlo reads",
                           grouped(budget.entries), size_text(budget.bytes));
    }
    case K::alias_in_own_anchor: return "a YAML alias (*name) is used inside the anchor it names";
    case K::too_deep: return fmt::format("it nests more than {} levels deep, more than Quenlo reads", error.limits.max_depth);
    case K::too_many_entries:
        return fmt::format("it holds more than {} entries, more than Quenlo reads", grouped(error.limits.max_entries));
    case K::syntax: return "it doesn't read as YAML: " + error.text;
    case K::other: return error.text;
    }
    return error.text;
}

std::expected<PlainYaml, YamlGuardError> read_plain_yaml(std::string_view text, const YamlLimits& limits) {
    auto fail = [&](YamlGuardError::Kind kind, std::string what = {}) {
        return std::unexpected(YamlGuardError{kind, std::move(what), limits});
    };
    using K = YamlGuardError::Kind;
    if (text.size() > limits.max_bytes) return fail(K::too_big);
    if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    Parser p;
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::vector<Open> open;
    std::optional<PlainYaml> root;
    std::map<std::string, Anchored> anchors;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    YamlAliasBudget used;
    bool document_seen = false;

    auto attach = [&](PlainYaml node) {
        if (open.empty()) {
            root = std::move(node);
            return;
        }
        auto& top = open.back();
        if (auto* seq = std::get_if<std::shared_ptr<YamlSequence>>(&top.node.value)) {
            (*seq)->push_back(std::move(node));
        } else if (auto* map = std::get_if<std::shared_ptr<YamlMapping>>(&top.node.value)) {
            if (!top.pending_key) {
                top.pending_key = std::move(node);
            } else {
                (*map)->emplace_back(std::move(*top.pending_key), std::move(node));
                top.pending_key.reset();
            }
        }
    };
    auto count = [&]() -> bool { return ++entries <= limits.max_entries; };
    auto anchor_of = [](const yaml_char_t* anchor) -> std::optional<std::string> {
        if (!anchor) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(anchor));
    };

    while (true) {
        Event e;
        if (!yaml_parser_parse(&p.parser, &e.event)) {
            return fail(K::syntax, p.parser.problem ? std::string(p.parser.problem) : std::string("unknown problem"));
        }
        switch (e.event.type) {
        case YAML_STREAM_END_EVENT:
            return root.value_or(PlainYaml{PlainYaml::Scalar{"", true}});
        case YAML_DOCUMENT_START_EVENT:
            if (document_seen) return fail(K::other, "it holds more than one YAML document");
            document_seen = true;
            break;
        case YAML_ALIAS_EVENT: {
            if (!limits.aliases) return fail(K::anchors_refused);
            if (!count()) return fail(K::too_many_entries);
            const std::string name(reinterpret_cast<const char*>(e.event.data.alias.anchor));
            for (const auto& o : open) {
                if (o.anchor == name) return fail(K::alias_in_own_anchor);
            }
            auto it = anchors.find(name);
            if (it == anchors.end()) return fail(K::syntax, "an alias names no anchor");
            used.entries += it->second.entries;
            used.bytes += it->second.bytes;
            if (used.entries > limits.aliases->entries || used.bytes > limits.aliases->bytes) return fail(K::alias_budget);
            entries += it->second.entries;
            bytes += it->second.bytes;
            if (entries > limits.max_entries) return fail(K::too_many_entries);
            const auto depth = it->second.depth + static_cast<std::uint32_t>(open.size());
            if (depth > limits.max_depth) return fail(K::too_deep);
            if (!open.empty()) open.back().deepest = std::max(open.back().deepest, it->second.depth);
            attach(it->second.node);
            break;
        }
        case YAML_SCALAR_EVENT: {
            auto anchor = anchor_of(e.event.data.scalar.anchor);
            if (anchor && !limits.aliases) return fail(K::anchors_refused);
            if (!count()) return fail(K::too_many_entries);
            const auto& s = e.event.data.scalar;
            PlainYaml::Scalar scalar{std::string(reinterpret_cast<const char*>(s.value), s.length),
                                     s.style == YAML_PLAIN_SCALAR_STYLE && s.tag == nullptr};
            bytes += s.length;
            PlainYaml node{std::move(scalar)};
            if (anchor) anchors[*anchor] = {node, 1, s.length, 0};
            attach(std::move(node));
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            const bool is_sequence = e.event.type == YAML_SEQUENCE_START_EVENT;
            auto anchor = anchor_of(is_sequence ? e.event.data.sequence_start.anchor : e.event.data.mapping_start.anchor);
            if (anchor && !limits.aliases) return fail(K::anchors_refused);
            if (open.size() >= limits.max_depth) return fail(K::too_deep);
            Open o;
            o.anchor = std::move(anchor);
            o.entries_at = entries;
            o.bytes_at = bytes;
            if (!count()) return fail(K::too_many_entries);
            if (is_sequence) o.node.value = std::make_shared<YamlSequence>();
            else o.node.value = std::make_shared<YamlMapping>();
            open.push_back(std::move(o));
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            auto done = std::move(open.back());
            open.pop_back();
            const auto depth = done.deepest + 1;
            if (!open.empty()) open.back().deepest = std::max(open.back().deepest, depth);
            if (done.anchor)
                anchors[*done.anchor] = {done.node, entries - done.entries_at, bytes - done.bytes_at, depth};
            attach(std::move(done.node));
            break;
        }
        default:
            break;
        }
    }
}

} // namespace wyvel::codec
