// Answers arbitrary bytes and checks what any answer must be: a response with the query's ID, never
// truncated, with no authority or additional records (so no OPT either), that decodes again.

#include "core/dns/dns_answer.hpp"

#include <ldns/ldns.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    for (bool ipv6 : {false, true}) {
        auto answer = wyvel::dns::dns_answer(input, "test", ipv6);
        if (!answer) continue;
        const auto& a = *answer;
        check(size >= 12 && a.size() >= 12);
        check(a[0] == data[0] && a[1] == data[1]);  // ID
        check((a[2] & 0x80) != 0);                   // QR
        check((a[2] & 0x04) != 0);                   // AA
        check((a[2] & 0x02) == 0);                   // TC
        check((a[2] & 0x01) == (data[2] & 0x01));    // RD
        check((a[3] & 0xf0) == 0);                   // RA, Z, AD, CD
        check(a[8] == 0 && a[9] == 0 && a[10] == 0 && a[11] == 0);
        ldns_pkt* again = nullptr;
        check(ldns_wire2pkt(&again, a.data(), a.size()) == LDNS_STATUS_OK);
        ldns_pkt_free(again);
    }
    return 0;
}
