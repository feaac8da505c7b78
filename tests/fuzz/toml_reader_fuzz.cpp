// Reads each input as TOML: parsed, walked in file order, turned into JSON, read as a record, and
// any error shown as a reader of the file sees it.

#include "core/codec/toml_source.hpp"
#include "tests/fuzz/fuzz_record.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void walk(const toml::node& node) {
    (void)wyvel::codec::describe_toml(node);
    if (const auto* table = node.as_table()) {
        const auto entries = wyvel::codec::entries_in_file_order(*table);
        check(entries.size() == table->size());
        for (const auto& [key, value] : entries) walk(*value);
    } else if (const auto* array = node.as_array()) {
        for (const auto& item : *array) walk(item);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto table = wyvel::codec::parse_toml(text);
    if (!table) {
        check(!wyvel::codec::toml_error_text(text, table.error()).empty());
        return 0;
    }
    walk(*table);
    (void)wyvel::codec::toml_to_json(*table).dump();
    auto plan = wyvel::codec::decode_toml<wyvel::fuzz::Plan>(*table);
    if (!plan) check(!wyvel::codec::toml_error_text(text, plan.error()).empty());
    return 0;
}
