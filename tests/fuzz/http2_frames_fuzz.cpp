// Sends the HTTP/2 preface and then each input as a client's frames to the HTTP/2 listener code,
// so nghttp2 calls our callbacks with whatever headers, data, resets and window updates the input
// holds; then the client ends its side. The connection ends within the time limits, answering
// with frames only, and no body byte is invented.

#include "tests/fuzz/proxy_harness.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string sent(wyvel::proxy::http2_preface);
    sent.append(reinterpret_cast<const char*>(data), size);
    const auto served = wyvel::fuzz::serve_bytes(&wyvel::proxy::serve_http2<wyvel::proxy::PlainStream>, sent,
                                                 std::string_view(reinterpret_cast<const char*>(data), size));
    check(served.body_bytes <= size);
    // The server's first frame is its SETTINGS.
    check(served.answer.size() < 9 || static_cast<unsigned char>(served.answer[3]) == 0x04);
    return 0;
}
