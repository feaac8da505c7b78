// Reads each input as YAML under the limits of another tool's settings file (aliases allowed, within
// a budget) and of a calls folder (none): the tree, its plain form, its JSON and a record from it.
// Whatever the text, what comes out stays within the limits.

#include "core/codec/guarded_yaml.hpp"
#include "core/codec/yaml_source.hpp"
#include "tests/fuzz/fuzz_record.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using wyvel::codec::YamlNode;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Nodes counted as often as aliases repeat them; stops counting past `cap`.
std::uint64_t expanded(const YamlNode& node, std::uint32_t depth, std::uint32_t max_depth, std::uint64_t cap) {
    check(depth <= max_depth + 1);
    std::uint64_t n = 1;
    for (const auto& item : node.items) {
        if (n > cap) return n;
        n += expanded(*item, depth + 1, max_depth, cap - n);
    }
    for (const auto& [key, value] : node.pairs) {
        if (n > cap) return n;
        n += expanded(*key, depth + 1, max_depth, cap - n);
        n += expanded(*value, depth + 1, max_depth, cap - n);
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& limits : {wyvel::codec::other_tool_yaml_limits, wyvel::codec::calls_folder_yaml_limits}) {
        auto tree = wyvel::codec::read_yaml_tree(text, limits);
        if (!tree) {
            (void)wyvel::codec::yaml_alias_error_text(tree.error());
            (void)wyvel::codec::yaml_codec_error(tree.error()).detail();
            continue;
        }
        check(size <= limits.max_bytes);
        check(tree->root != nullptr);
        const std::uint64_t cap = limits.max_entries + (limits.aliases ? limits.aliases->entries : 0);
        check(expanded(*tree->root, 0, limits.max_depth, 4 * cap + 16) <= 4 * cap + 16);
        (void)wyvel::codec::to_plain_yaml(*tree->root);
        (void)wyvel::codec::yaml_to_json(*tree->root).dump();
        auto plan = wyvel::codec::decode_yaml<wyvel::fuzz::Plan>(*tree->root);
        if (!plan) (void)plan.error().detail();
    }
    return 0;
}
