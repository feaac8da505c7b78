/*
 * Turns one DNS query into the bytes of its answer: loopback addresses for names in the local
 * domain, REFUSED for others. Both public functions first try plain_answer, which parses and
 * writes the wire format by hand without allocating. When it returns nothing, that means "not
 * handled here" rather than "no answer", and general_answer takes the message through ldns. The
 * two ways must give the same bytes for a query both can handle, so a change to the flags, the
 * name matching or the records has to be made in both.
 */
#include "core/dns/dns_answer.hpp"

#include <ldns/ldns.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace wyvel::dns {
namespace {

// Frees the records in the packet too, so a record that was pushed into one must not be freed
// again.
struct PacketFree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
struct RrFree {
    void operator()(ldns_rr* rr) const { ldns_rr_free(rr); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketFree>;
using Rr = std::unique_ptr<ldns_rr, RrFree>;

// The owner name as text: raw label bytes joined by dots, ending with the root dot, A-Z lowered.
// Nothing for a malformed name (ldns has checked it, but the walk stays bounded anyway).
std::optional<std::string> lowered_name(const ldns_rdf* name) {
    if (!name || ldns_rdf_get_type(name) != LDNS_RDF_TYPE_DNAME) return std::nullopt;
    const auto* data = ldns_rdf_data(name);
    const std::size_t size = ldns_rdf_size(name);
    std::string out;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        if (length == 0) break;
        // `at` is at most `size` here, so the subtraction can't wrap, and a label that claims more
        // bytes than remain is caught before it is read.
        if (length > size - at) return std::nullopt;
        for (std::size_t i = 0; i < length; ++i) {
            char c = static_cast<char>(data[at + i]);
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out.push_back(c);
        }
        out.push_back('.');
        at += length;
    }
    // The root name is a single zero byte, so the loop adds nothing and the lone dot has to come
    // from here.
    if (out.empty()) out.push_back('.');
    return out;
}

// With tld "test", exact is "test." and suffix is ".test.". The suffix's leading dot lets
// "shop.test." in and keeps "atest." out.
bool is_local(const std::string& name, const std::string& exact, const std::string& suffix) {
    return name == exact || name.ends_with(suffix);
}

// One answer record owned by the question's name as received.
Rr address_record(const ldns_rr* question, ldns_rr_type type, std::span<const std::uint8_t> address) {
    Rr rr(ldns_rr_new());
    if (!rr) return nullptr;
    // The question's owner belongs to the query packet, so the new record needs its own copy. Once
    // set, that copy is freed with the record.
    ldns_rdf* owner = ldns_rdf_clone(ldns_rr_owner(question));
    if (!owner) return nullptr;
    ldns_rr_set_owner(rr.get(), owner);
    ldns_rr_set_type(rr.get(), type);
    ldns_rr_set_class(rr.get(), LDNS_RR_CLASS_IN);
    ldns_rr_set_ttl(rr.get(), answer_ttl);
    ldns_rdf* data = ldns_rdf_new_frm_data(type == LDNS_RR_TYPE_A ? LDNS_RDF_TYPE_A : LDNS_RDF_TYPE_AAAA,
                                           address.size(), address.data());
    if (!data) return nullptr;
    if (!ldns_rr_push_rdf(rr.get(), data)) {
        // After a failed push the record doesn't own the data yet, so it is freed by hand.
        ldns_rdf_deep_free(data);
        return nullptr;
    }
    return rr;
}

// Takes over the record. If the push fails, the unique_ptr still frees it; if it succeeds, the
// packet owns it and release() prevents a second free. A null record, from a failed clone or
// allocation, also gives false.
bool push(ldns_pkt* packet, ldns_pkt_section section, Rr rr) {
    if (!rr || !ldns_pkt_push_rr(packet, section, rr.get())) return false;
    rr.release();
    return true;
}

constexpr std::uint8_t v4[] = {127, 0, 0, 1};
constexpr std::uint8_t v6[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// Also the offset at which the question's name starts, which the answer record's compression
// pointer relies on.
constexpr std::size_t header_size = 12;
constexpr std::size_t max_name_wire = 255;
constexpr std::uint16_t type_a = 1, type_aaaa = 28, type_opt = 41;

// DNS numbers are big-endian: the bytes 0x01 0x02 read as 258.
std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void write16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v & 0xff);
}

// The answer to the common query, written the way the general path writes it (the owner of the
// answer record points back at the question's name). Nothing when the message is anything but
// one question without compression, optionally followed by one well-formed OPT record and
// nothing else: those go the general way.
std::optional<std::size_t> plain_answer(std::span<const std::uint8_t> message, std::string_view tld,
                                        std::span<std::uint8_t> out, bool ipv6_loopback) {
    const std::uint8_t* m = message.data();
    const std::size_t size = message.size();
    if (size < header_size) return std::nullopt;
    // A query (QR clear), opcode QUERY, one question, no answer or authority, at most one extra.
    if ((m[2] & 0xf8) != 0 || read16(m + 4) != 1 || read16(m + 6) != 0 || read16(m + 8) != 0 ||
        read16(m + 10) > 1)
        return std::nullopt;

    // The name as the general path compares it: label bytes lowered, joined by dots, ending in one.
    std::array<char, max_name_wire + 1> lowered;
    std::size_t lowered_size = 0;
    std::size_t at = header_size;
    for (;;) {
        if (at >= size) return std::nullopt;
        const std::size_t length = m[at++];
        if (length == 0) break;
        // A length above 63 is a compression pointer or a reserved form, which goes the general
        // way. The last check counts the name's bytes so far, length bytes included, and stops at
        // 254 to leave room for the closing zero. `lowered` takes one character for each of those
        // bytes, so it can't overflow.
        if (length > 63 || at + length > size || at + length - header_size >= max_name_wire) return std::nullopt;
        for (std::size_t i = 0; i < length; ++i) {
            char c = static_cast<char>(m[at + i]);
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            lowered[lowered_size++] = c;
        }
        lowered[lowered_size++] = '.';
        at += length;
    }
    if (lowered_size == 0) lowered[lowered_size++] = '.';
    // Two bytes of type and two of class follow the name.
    const std::size_t question_end = at + 4;
    if (question_end > size) return std::nullopt;
    const std::uint16_t type = read16(m + at);

    if (read16(m + 10) == 1) {
        // Root owner, type OPT, class, TTL, then exactly its data to the end.
        if (question_end + 11 > size || m[question_end] != 0 || read16(m + question_end + 1) != type_opt) return std::nullopt;
        // The 11 fixed bytes are owner 1, type 2, class 2, TTL 4 and data length 2, so the length
        // sits at offset 9. Anything after the data sends the message the general way.
        if (question_end + 11 + read16(m + question_end + 9) != size) return std::nullopt;
    } else if (question_end != size) {
        return std::nullopt;
    }

    // Local: the tld itself or a name under it, compared as text like the general path does.
    const std::string_view name(lowered.data(), lowered_size);
    // Only the name was lowered, so `tld` is expected in lower case and without a trailing dot.
    // For "shop.test." and "test", substr(5, 4) gives "test".
    const bool dotted = name.back() == '.' && name.size() > tld.size() &&
                        name.substr(name.size() - tld.size() - 1, tld.size()) == tld;
    const bool exact = dotted && name.size() == tld.size() + 1;
    // The character before the tld must be a dot: "shop.test." has one at index 4, while "atest."
    // has 'a' at index 0 and is refused.
    const bool under = dotted && name.size() >= tld.size() + 2 && name[name.size() - tld.size() - 2] == '.';
    const bool local = exact || under;
    std::span<const std::uint8_t> address;
    if (local && type == type_a) address = v4;
    if (local && type == type_aaaa && ipv6_loopback) address = v6;

    const std::size_t question_size = question_end - header_size;
    // The 12 bytes are name pointer 2, type 2, class 2, TTL 4 and data length 2. An A query for
    // shop.test. thus takes 12 + 15 + 16 = 43 bytes.
    const std::size_t answer_size = address.empty() ? 0 : 12 + address.size();
    const std::size_t total = header_size + question_size + answer_size;
    // Checked before the first write, so `out` is untouched when the answer doesn't fit.
    if (total > out.size()) return std::nullopt;
    std::uint8_t* o = out.data();
    o[0] = m[0];
    o[1] = m[1];
    o[2] = static_cast<std::uint8_t>(0x80 | 0x04 | (m[2] & 0x01));  // QR, AA, RD as asked
    o[3] = local ? 0 : 5;                                             // NOERROR or REFUSED
    write16(o + 4, 1);
    write16(o + 6, address.empty() ? 0 : 1);
    write16(o + 8, 0);
    write16(o + 10, 0);
    // Copied from the message, not from `lowered`, so the sender gets its own letter case back.
    std::memcpy(o + header_size, m + header_size, question_size);
    if (!address.empty()) {
        std::uint8_t* r = o + header_size + question_size;
        // The two top bits mark a pointer and the rest is the offset, giving 0xc00c.
        write16(r, 0xc000 | header_size);
        write16(r + 2, type);
        write16(r + 4, 1);  // IN
        // The upper half of the 32-bit TTL is written as zero, so answer_ttl has to stay within 16
        // bits.
        write16(r + 6, 0);
        write16(r + 8, static_cast<std::uint16_t>(answer_ttl));
        write16(r + 10, static_cast<std::uint16_t>(address.size()));
        std::memcpy(r + 12, address.data(), address.size());
    }
    return total;
}

std::optional<std::vector<std::uint8_t>> general_answer(std::span<const std::uint8_t> message, std::string_view tld,
                                                        bool ipv6_loopback) {
    ldns_pkt* raw = nullptr;
    if (message.empty() || ldns_wire2pkt(&raw, message.data(), message.size()) != LDNS_STATUS_OK) {
        if (raw) ldns_pkt_free(raw);
        return std::nullopt;
    }
    Packet query(raw);
    if (ldns_pkt_qr(query.get())) return std::nullopt;

    // A fresh packet, so nothing of the query (its OPT record above all) leaks into the answer.
    Packet answer(ldns_pkt_new());
    if (!answer) return std::nullopt;
    ldns_pkt_set_id(answer.get(), ldns_pkt_id(query.get()));
    ldns_pkt_set_qr(answer.get(), true);
    ldns_pkt_set_opcode(answer.get(), ldns_pkt_get_opcode(query.get()));
    ldns_pkt_set_aa(answer.get(), true);
    ldns_pkt_set_rd(answer.get(), ldns_pkt_rd(query.get()));
    ldns_pkt_set_rcode(answer.get(), LDNS_RCODE_NOERROR);

    if (ldns_pkt_get_opcode(query.get()) != LDNS_PACKET_QUERY) {
        ldns_pkt_set_rcode(answer.get(), LDNS_RCODE_NOTIMPL);
    } else {
        std::string exact(tld.data(), tld.size());
        exact.push_back('.');
        std::string suffix(1, '.');
        suffix.append(exact);
        bool refused = false;
        const ldns_rr_list* questions = ldns_pkt_question(query.get());
        const std::size_t count = questions ? ldns_rr_list_rr_count(questions) : 0;
        for (std::size_t i = 0; i < count; ++i) {
            const ldns_rr* question = ldns_rr_list_rr(questions, i);
            // The question is echoed before its name is judged, so refused questions appear in the
            // answer too.
            if (!push(answer.get(), LDNS_SECTION_QUESTION, Rr(ldns_rr_clone(question)))) return std::nullopt;
            auto name = lowered_name(ldns_rr_owner(question));
            if (!name || !is_local(*name, exact, suffix)) {
                // One foreign name marks the whole message, but the loop goes on and local names
                // still get their records.
                refused = true;
                continue;
            }
            const auto type = ldns_rr_get_type(question);
            if (type == LDNS_RR_TYPE_A) {
                if (!push(answer.get(), LDNS_SECTION_ANSWER, address_record(question, type, v4))) return std::nullopt;
            } else if (type == LDNS_RR_TYPE_AAAA && ipv6_loopback) {
                if (!push(answer.get(), LDNS_SECTION_ANSWER, address_record(question, type, v6))) return std::nullopt;
            }
        }
        if (refused) ldns_pkt_set_rcode(answer.get(), LDNS_RCODE_REFUSED);
    }

    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    if (ldns_pkt2wire(&wire, answer.get(), &size) != LDNS_STATUS_OK || !wire) {
        std::free(wire);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(wire, wire + size);
    // ldns allocates the buffer with malloc, so it is copied into the vector and released with
    // free.
    std::free(wire);
    return out;
}

} // namespace

// `message` and `out` must not overlap, since the question is copied from one to the other with
// memcpy. If the quick way stops because `out` is too small, the general way runs and its size is
// checked against `out` as well.
std::optional<std::size_t> dns_answer_into(std::span<const std::uint8_t> message, std::string_view tld,
                                           std::span<std::uint8_t> out, bool ipv6_loopback) {
    if (auto size = plain_answer(message, tld, out, ipv6_loopback)) return size;
    auto answer = general_answer(message, tld, ipv6_loopback);
    if (!answer || answer->size() > out.size()) return std::nullopt;
    std::memcpy(out.data(), answer->data(), answer->size());
    return answer->size();
}

std::optional<std::vector<std::uint8_t>> dns_answer(std::span<const std::uint8_t> message, std::string_view tld,
                                                    bool ipv6_loopback) {
    // Large enough for whatever plain_answer can produce: 12 header bytes, a question of at most
    // 255 + 4 and an AAAA record of 28 make 299.
    std::array<std::uint8_t, 512> buffer;
    if (auto size = plain_answer(message, tld, buffer, ipv6_loopback))
        return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*size));
    return general_answer(message, tld, ipv6_loopback);
}

} // namespace wyvel::dns
