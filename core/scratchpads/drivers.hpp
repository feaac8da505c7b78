#pragma once
// The twenty ways a scratchpad runs a site's code: which driver a site gets, what it boots, the
// runtime it shows, and the sample a new scratchpad starts with.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::scratchpads {

enum class ScratchpadDriver {
    laravel, statamic, word_press, bedrock, symfony, craft, php,
    django, flask, python,
    rails, ruby,
    next, nuxt, adonis, nest, node, bun, deno, go,
};
BOOST_DESCRIBE_ENUM(ScratchpadDriver, laravel, statamic, word_press, bedrock, symfony, craft, php, django, flask,
                    python, rails, ruby, next, nuxt, adonis, nest, node, bun, deno, go)

enum class ScratchpadLanguage { php, python, ruby, type_script, go };
BOOST_DESCRIBE_ENUM(ScratchpadLanguage, php, python, ruby, type_script, go)

// Which program runs the driver's code.
enum class DriverFamily { php, python, ruby, node, bun, deno, go };

struct DriverInfo {
    ScratchpadDriver driver = ScratchpadDriver::php;
    std::string name;
    ScratchpadLanguage language = ScratchpadLanguage::php;
    std::string runtime;
    std::vector<std::string> ready;
    std::string note;
    std::string sample;
    bool boots = false;
};
BOOST_DESCRIBE_STRUCT(DriverInfo, (), (driver, name, language, runtime, ready, note, sample, boots))

DriverFamily driver_family(ScratchpadDriver driver);
// The lower-case text runners read ("wordpress").
std::string_view driver_text(ScratchpadDriver driver);
// "Laravel", "Next.js"; Bedrock shows as "WordPress".
std::string_view driver_name(ScratchpadDriver driver);
std::string driver_sample(ScratchpadDriver driver);

DriverInfo scratchpad_driver_for(ScratchpadDriver driver, std::string runtime);

// The driver of a site's runs, from how it is served; a site with a start command of its own
// is looked at afresh without it. Reads the folder.
ScratchpadDriver framework_runner_kind(const sites::Site& site);

} // namespace wyvel::scratchpads

namespace wyvel::codec {
template <>
struct Options<scratchpads::ScratchpadDriver> {
    static constexpr VariantOption variants[] = {{.enumerator = "word_press", .name = "wordPress"}};
};
template <>
struct Options<scratchpads::ScratchpadLanguage> {
    static constexpr VariantOption variants[] = {{.enumerator = "type_script", .name = "typeScript"}};
};
template <>
struct Options<scratchpads::DriverInfo> {
    static constexpr FieldOption fields[] = {
        {.member = "driver", .required = true}, {.member = "name", .required = true},
        {.member = "language", .required = true}, {.member = "runtime", .required = true},
        {.member = "ready", .required = true}, {.member = "note", .required = true},
        {.member = "sample", .required = true}, {.member = "boots", .required = true},
    };
};
} // namespace wyvel::codec
