#pragma once
// Reads a record as a client reads an answer, for tests that compare the outcome as one line of
// text: "ok" and the record written back, or the failure's path and message without its position.

#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

namespace wyvel::codec::testing {

// An answer's text and the outcome it should have. `from_value` is the outcome when the same text
// is read as a parsed value, where that differs; "-" leaves the parsed value out.
struct AnswerCase {
    std::string text;
    std::string want;
    std::string from_value = {};
};

inline std::string outcome(CodecError error) {
    error.position.reset();
    return error.detail();
}

template <class T>
std::string read_answer(std::string_view text) {
    auto record = decode_json<T>(text);
    if (record) return "ok " + write_json(*record);
    return outcome(std::move(record.error()));
}

template <class T>
std::string read_answer_value(std::string_view text) {
    auto record = decode_json_value<T>(nlohmann::json::parse(text));
    if (record) return "ok " + write_json(*record);
    return outcome(std::move(record.error()));
}

// A want of "ok" alone takes any record that reads.
inline void expect_outcome(const std::string& got, const std::string& want, std::string_view text) {
    if (want == "ok") EXPECT_TRUE(got.starts_with("ok ")) << text << ": " << got;
    else EXPECT_EQ(got, want) << text;
}

// Each case read from its text and, unless left out, from its parsed value.
template <class T>
void expect_answers(std::span<const AnswerCase> cases) {
    for (const AnswerCase& c : cases) {
        expect_outcome(read_answer<T>(c.text), c.want, c.text);
        if (c.from_value == "-") continue;
        expect_outcome(read_answer_value<T>(c.text), c.from_value.empty() ? c.want : c.from_value, c.text);
    }
}

} // namespace wyvel::codec::testing
