#pragma once
// Protobuf bytes written field by field, for tests of the OTLP decoder and receiver.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace wyvel::monitor::testing {

class Proto {
public:
    Proto& varint(std::uint32_t field, std::uint64_t value) {
        key(field, 0);
        raw_varint(value);
        return *this;
    }
    Proto& fixed64(std::uint32_t field, std::uint64_t value) {
        key(field, 1);
        for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xff);
        return *this;
    }
    Proto& double_value(std::uint32_t field, double value) {
        std::uint64_t raw = 0;
        std::memcpy(&raw, &value, sizeof raw);
        return fixed64(field, raw);
    }
    Proto& fixed32(std::uint32_t field, std::uint32_t value) {
        key(field, 5);
        for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xff);
        return *this;
    }
    Proto& bytes(std::uint32_t field, std::string_view value) {
        key(field, 2);
        raw_varint(value.size());
        bytes_ += value;
        return *this;
    }
    Proto& message(std::uint32_t field, const Proto& inner) { return bytes(field, inner.str()); }
    Proto& group(std::uint32_t field, const Proto& inner) {
        key(field, 3);
        bytes_ += inner.str();
        key(field, 4);
        return *this;
    }
    // Bytes as they are, for broken input.
    Proto& raw(std::string_view bytes) {
        bytes_ += bytes;
        return *this;
    }
    const std::string& str() const { return bytes_; }

    // Common OTLP pieces.
    static Proto string_value(std::string_view text) { return Proto().bytes(1, text); }
    static Proto int_value(std::int64_t n) { return Proto().varint(3, static_cast<std::uint64_t>(n)); }
    static Proto key_value(std::string_view key, const Proto& value) { return Proto().bytes(1, key).message(2, value); }

private:
    void key(std::uint32_t field, unsigned wire) { raw_varint((static_cast<std::uint64_t>(field) << 3) | wire); }
    void raw_varint(std::uint64_t value) {
        while (value >= 0x80) {
            bytes_ += static_cast<char>((value & 0x7f) | 0x80);
            value >>= 7;
        }
        bytes_ += static_cast<char>(value);
    }
    std::string bytes_;
};

} // namespace wyvel::monitor::testing
