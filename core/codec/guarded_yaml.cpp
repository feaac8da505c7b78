// libyaml at event level: its events carry the anchors, aliases and styles that the limits need,
// which a document-level reader would already have expanded.
#include "core/codec/guarded_yaml.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <limits>
#include <map>

namespace wyvel::codec {
namespace {

using K = YamlGuardError::Kind;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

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
    bool ready = yaml_parser_initialize(&parser) != 0;
    Parser() = default;
    ~Parser() { yaml_parser_delete(&parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

struct Event {
    yaml_event_t event{};
    ~Event() { yaml_event_delete(&event); }
};

Position position_of(const yaml_mark_t& mark) { return Position{mark.line + 1, mark.column + 1}; }

YamlHint hint_of(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    constexpr std::string_view core = "tag:yaml.org,2002:";
    if (scalar.tag) {
        std::string_view tag(reinterpret_cast<const char*>(scalar.tag));
        if (tag.starts_with(core)) {
            tag.remove_prefix(core.size());
            if (tag == "str") return YamlHint::string;
            if (tag == "bool") return YamlHint::boolean;
            if (tag == "int") return YamlHint::integer;
            if (tag == "float") return YamlHint::floating;
            if (tag == "null") return YamlHint::null;
        }
    }
    return scalar.style == YAML_PLAIN_SCALAR_STYLE ? YamlHint::plain : YamlHint::string;
}

// A finished node and what it cost, for the aliases that name it. An anchor on a container still
// being read is `open`: an alias of it would name itself.
struct Anchored {
    YamlNodeRef node;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t depth = 0;
    bool open = false;
};

struct OpenNode {
    std::shared_ptr<YamlNode> node;
    std::optional<std::string> anchor;
    std::uint64_t entries_at = 0;
    std::uint64_t bytes_at = 0;
    std::uint64_t level = 0;   // from 1 for the outermost
    std::uint64_t deepest = 0; // the deepest level reached inside, aliases' included
    YamlNodeRef pending_key;
};

void attach_yaml_node(std::vector<OpenNode>& open, YamlNodeRef& root, YamlNodeRef node) {
    if (open.empty()) {
        root = std::move(node);
        return;
    }
    auto& top = open.back();
    if (top.node->kind == YamlNode::Kind::sequence) {
        top.node->items.push_back(std::move(node));
    } else if (!top.pending_key) {
        top.pending_key = std::move(node);
    } else {
        top.node->pairs.emplace_back(std::move(top.pending_key), std::move(node));
        top.pending_key = nullptr;
    }
}

std::optional<std::string> anchor_of(const yaml_char_t* anchor) {
    if (!anchor) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(anchor));
}

} // namespace

const YamlSequence* PlainYaml::sequence() const {
    auto* p = std::get_if<std::shared_ptr<YamlSequence>>(&value);
    return p ? p->get() : nullptr;
}

const YamlMapping* PlainYaml::mapping() const {
    auto* p = std::get_if<std::shared_ptr<YamlMapping>>(&value);
    return p ? p->get() : nullptr;
}

std::string yaml_alias_error_text(const YamlGuardError& error) {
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

std::expected<YamlTree, YamlGuardError> read_yaml_tree(std::string_view text, const YamlLimits& limits,
                                                       YamlBudget budget) {
    std::optional<Position> at;
    auto fail = [&](K kind, std::string what = {}) {
        return std::unexpected(YamlGuardError{kind, std::move(what), limits, at});
    };
    if (text.size() > limits.max_bytes) return fail(K::too_big);
    if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    Parser p;
    if (!p.ready) return fail(K::other, "out of memory");
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::vector<OpenNode> open;
    YamlNodeRef root;
    std::map<std::string, Anchored, std::less<>> anchors;
    // The entry limit counts the nodes written; what aliases copy in is the alias budget's to
    // bound, and goes only into the sizes anchors are charged at.
    std::uint64_t nodes = 0;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    bool document_seen = false;
    auto count_node = [&] {
        nodes = saturating_add(nodes, 1);
        return nodes <= limits.max_entries;
    };

    while (true) {
        Event e;
        if (!yaml_parser_parse(&p.parser, &e.event)) {
            at = position_of(p.parser.problem_mark);
            return fail(K::syntax, p.parser.problem ? std::string(p.parser.problem) : std::string("unknown problem"));
        }
        at = position_of(e.event.start_mark);
        switch (e.event.type) {
        case YAML_STREAM_END_EVENT: {
            if (!root) {
                auto empty = std::make_shared<YamlNode>();
                empty->position = Position{1, 1};
                root = std::move(empty);
            }
            budget.entries = saturating_add(budget.entries, nodes);
            return YamlTree{std::move(root), budget};
        }
        case YAML_DOCUMENT_START_EVENT:
            if (document_seen) return fail(K::other, "it holds more than one YAML document");
            document_seen = true;
            break;
        case YAML_ALIAS_EVENT: {
            if (!limits.aliases) return fail(K::anchors_refused);
            if (!count_node()) return fail(K::too_many_entries);
            const std::string_view name(reinterpret_cast<const char*>(e.event.data.alias.anchor));
            auto it = anchors.find(name);
            if (it != anchors.end() && it->second.open) return fail(K::alias_in_own_anchor);
            if (it == anchors.end()) return fail(K::syntax, "an alias names no anchor");
            const Anchored& named = it->second;
            budget.alias_entries = saturating_add(budget.alias_entries, named.entries);
            budget.alias_bytes = saturating_add(budget.alias_bytes, named.bytes);
            if (budget.alias_entries > limits.aliases->entries || budget.alias_bytes > limits.aliases->bytes)
                return fail(K::alias_budget);
            entries = saturating_add(entries, named.entries);
            bytes = saturating_add(bytes, named.bytes);
            const auto depth = saturating_add(named.depth, open.size());
            if (depth > limits.max_depth) return fail(K::too_deep);
            if (!open.empty()) open.back().deepest = std::max(open.back().deepest, depth);
            attach_yaml_node(open, root, named.node);
            break;
        }
        case YAML_SCALAR_EVENT: {
            const auto& s = e.event.data.scalar;
            auto anchor = anchor_of(s.anchor);
            if (anchor && !limits.aliases) return fail(K::anchors_refused);
            if (!count_node()) return fail(K::too_many_entries);
            entries = saturating_add(entries, 1);
            bytes = saturating_add(bytes, s.length);
            auto node = std::make_shared<YamlNode>();
            node->hint = hint_of(e.event);
            node->text.assign(reinterpret_cast<const char*>(s.value), s.length);
            node->position = *at;
            if (anchor) anchors.insert_or_assign(std::move(*anchor), Anchored{node, 1, s.length, 0, false});
            attach_yaml_node(open, root, std::move(node));
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            const bool is_sequence = e.event.type == YAML_SEQUENCE_START_EVENT;
            auto anchor = anchor_of(is_sequence ? e.event.data.sequence_start.anchor : e.event.data.mapping_start.anchor);
            if (anchor && !limits.aliases) return fail(K::anchors_refused);
            if (open.size() >= limits.max_depth) return fail(K::too_deep);
            OpenNode o;
            o.entries_at = entries;
            o.bytes_at = bytes;
            o.level = open.size() + 1;
            o.deepest = o.level;
            if (!count_node()) return fail(K::too_many_entries);
            entries = saturating_add(entries, 1);
            o.node = std::make_shared<YamlNode>();
            o.node->kind = is_sequence ? YamlNode::Kind::sequence : YamlNode::Kind::mapping;
            o.node->position = *at;
            if (anchor) anchors.insert_or_assign(*anchor, Anchored{nullptr, 0, 0, 0, true});
            o.anchor = std::move(anchor);
            open.push_back(std::move(o));
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            if (open.empty()) break;
            auto done = std::move(open.back());
            open.pop_back();
            if (!open.empty()) open.back().deepest = std::max(open.back().deepest, done.deepest);
            if (done.anchor)
                anchors.insert_or_assign(*done.anchor, Anchored{done.node, entries - done.entries_at,
                                                                bytes - done.bytes_at,
                                                                done.deepest - done.level + 1, false});
            attach_yaml_node(open, root, std::move(done.node));
            break;
        }
        default: break;
        }
    }
}

PlainYaml to_plain_yaml(const YamlNode& node) {
    switch (node.kind) {
    case YamlNode::Kind::scalar: return PlainYaml{YamlScalar{node.text, node.hint == YamlHint::plain}};
    case YamlNode::Kind::sequence: {
        auto out = std::make_shared<YamlSequence>();
        out->reserve(node.items.size());
        for (const auto& item : node.items) out->push_back(to_plain_yaml(*item));
        return PlainYaml{std::move(out)};
    }
    case YamlNode::Kind::mapping: {
        auto out = std::make_shared<YamlMapping>();
        out->reserve(node.pairs.size());
        for (const auto& [key, value] : node.pairs) out->emplace_back(to_plain_yaml(*key), to_plain_yaml(*value));
        return PlainYaml{std::move(out)};
    }
    }
    return PlainYaml{};
}

std::expected<PlainYaml, YamlGuardError> read_plain_yaml(std::string_view text, const YamlLimits& limits,
                                                         YamlBudget budget) {
    auto tree = read_yaml_tree(text, limits, budget);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return to_plain_yaml(*tree->root);
}

} // namespace wyvel::codec
