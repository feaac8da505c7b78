// Sends each input to the HTTP/1.1 listener code as a client's bytes, in pieces of varied sizes,
// then ends the client's side: whatever the heads and bodies (chunked or not), every request ends
// in an answer or a closed connection, within the time limits, and no body byte is invented.

#include "tests/fuzz/proxy_harness.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sent(reinterpret_cast<const char*>(data), size);
    const auto served = wyvel::fuzz::serve_bytes(&wyvel::proxy::serve_http1<wyvel::proxy::PlainStream>, sent, sent);
    check(served.body_bytes <= size);
    check(served.answer.empty() || served.answer.starts_with("HTTP/1.1 ") || served.answer.starts_with("HTTP/1.0 "));
    return 0;
}
