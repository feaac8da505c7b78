#include "core/dns/dns_answer.hpp"

#include <ldns/ldns.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace wyvel::dns {
namespace {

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
        if (length > size - at) return std::nullopt;
        for (std::size_t i = 0; i < length; ++i) {
            char c = static_cast<char>(data[at + i]);
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out.push_back(c);
        }
        out.push_back('.');
        at += length;
    }
    if (out.empty()) out.push_back('.');
    return out;
}

bool is_local(const std::string& name, const std::string& exact, const std::string& suffix) {
    return name == exact || name.ends_with(suffix);
}

// One answer record owned by the question's name as received.
Rr address_record(const ldns_rr* question, ldns_rr_type type, std::span<const std::uint8_t> address) {
    Rr rr(ldns_rr_new());
    if (!rr) return nullptr;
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
        ldns_rdf_deep_free(data);
        return nullptr;
    }
    return rr;
}

bool push(ldns_pkt* packet, ldns_pkt_section section, Rr rr) {
    if (!rr || !ldns_pkt_push_rr(packet, section, rr.get())) return false;
    rr.release();
    return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> dns_answer(std::span<const std::uint8_t> message, std::string_view tld,
                                                    bool ipv6_loopback) {
    static constexpr std::uint8_t v4[] = {127, 0, 0, 1};
    static constexpr std::uint8_t v6[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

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
            if (!push(answer.get(), LDNS_SECTION_QUESTION, Rr(ldns_rr_clone(question)))) return std::nullopt;
            auto name = lowered_name(ldns_rr_owner(question));
            if (!name || !is_local(*name, exact, suffix)) {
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
    std::free(wire);
    return out;
}

} // namespace wyvel::dns
