#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wyvel {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

// SHA-256 of bytes that arrive in pieces (a file read 64 KiB at a time).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(std::string_view bytes);
    Sha256 finish();

private:
    void* context_;
};

// SipHash-1-3 with a 128-bit key (the hash-map hasher), over bytes that arrive in pieces.
class SipHash13 {
public:
    SipHash13(std::uint64_t k0, std::uint64_t k1);
    void update(std::string_view bytes);
    std::uint64_t finish() const;

private:
    std::uint64_t v_[4];
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

// Lower-case hex, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);

} // namespace wyvel
