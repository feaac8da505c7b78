/*
 * Tests the DNS answers through the public functions, with ldns as the independent encoder and
 * decoder. A query is built as an ldns packet, turned into wire bytes, answered, and the answer
 * decoded again so that flags, counts and records can be checked one by one. Some cases are shaped
 * to take the quick path and others to force the general one, and one test compares the two byte
 * for byte. Malformed messages are cut from a good query or written out by hand.
 */
#include "core/dns/dns_answer.hpp"

#include <gtest/gtest.h>
#include <ldns/ldns.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace wyvel::dns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ldns_pkt_free also frees the records inside, which is why the tests never free a record they
// have pushed.
struct PacketFree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketFree>;

// Copies the bytes out because ldns hands over a malloc'd buffer that the caller has to free.
Bytes to_wire(const ldns_pkt* packet) {
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(ldns_pkt2wire(&wire, packet, &size), LDNS_STATUS_OK);
    Bytes out(wire, wire + size);
    std::free(wire);
    return out;
}

struct Question {
    std::string name;
    ldns_rr_type type = LDNS_RR_TYPE_A;
};

// A query with the given questions; RD set unless told otherwise.
Packet make_query(const std::vector<Question>& questions, bool rd = true) {
    Packet p(ldns_pkt_new());
    // A fixed id, so HeaderFlags can check that the answer carries it back.
    ldns_pkt_set_id(p.get(), 0x4242);
    ldns_pkt_set_rd(p.get(), rd);
    for (const auto& q : questions) {
        // A raw pointer will do here, since the push below hands the record to the packet.
        ldns_rr* rr = ldns_rr_new();
        ldns_rr_set_question(rr, true);
        ldns_rr_set_owner(rr, ldns_dname_new_frm_str(q.name.c_str()));
        ldns_rr_set_type(rr, q.type);
        ldns_rr_set_class(rr, LDNS_RR_CLASS_IN);
        ldns_pkt_push_rr(p.get(), LDNS_SECTION_QUESTION, rr);
    }
    return p;
}

// A decoding failure is recorded by EXPECT_EQ but doesn't end the test, so callers assert that the
// packet isn't null before using it.
Packet decode(const Bytes& bytes) {
    ldns_pkt* p = nullptr;
    EXPECT_EQ(ldns_wire2pkt(&p, bytes.data(), bytes.size()), LDNS_STATUS_OK);
    return Packet(p);
}

// Gives the name in text form with its final dot and with letter case kept, so it compares
// directly with the names the queries were made from.
std::string owner_text(const ldns_rr* rr) {
    char* text = ldns_rdf2str(ldns_rr_owner(rr));
    std::string out = text;
    std::free(text);
    return out;
}

// Reads the first data field, which for A and AAAA records is the address and the whole of the
// data.
std::string rdata_text(const ldns_rr* rr) {
    char* text = ldns_rdf2str(ldns_rr_rdf(rr, 0));
    std::string out = text;
    std::free(text);
    return out;
}

// Null means that dns_answer gave nothing. Bytes that don't decode are reported separately, by
// decode.
Packet answer_for(const Packet& query, std::string_view tld = "test", bool ipv6 = false) {
    auto answer = dns_answer(to_wire(query.get()), tld, ipv6);
    if (!answer) return nullptr;
    return decode(*answer);
}

TEST(DnsAnswer, LocalNamesAndTypes) {
    struct Case {
        std::string name;
        ldns_rr_type type;
        ldns_pkt_rcode rcode;
        std::string address;  // empty: no answer record
    };
    // The refused names probe the match: "atest." ends in the tld's letters without a dot before
    // them, "test.shop." has the tld in the wrong place, and "." has no labels at all. A local
    // name with a type that isn't served gets NOERROR without records, not REFUSED.
    const Case cases[] = {
        {"shop.test.", LDNS_RR_TYPE_A, LDNS_RCODE_NOERROR, "127.0.0.1"},
        {"test.", LDNS_RR_TYPE_A, LDNS_RCODE_NOERROR, "127.0.0.1"},
        {"a.b.c.test.", LDNS_RR_TYPE_A, LDNS_RCODE_NOERROR, "127.0.0.1"},
        {"A.TEST.", LDNS_RR_TYPE_A, LDNS_RCODE_NOERROR, "127.0.0.1"},
        {"shop.test.", LDNS_RR_TYPE_MX, LDNS_RCODE_NOERROR, ""},
        {"shop.test.", LDNS_RR_TYPE_ANY, LDNS_RCODE_NOERROR, ""},
        // The proxy listens on 127.0.0.1 only, so AAAA has nothing to offer.
        {"shop.test.", LDNS_RR_TYPE_AAAA, LDNS_RCODE_NOERROR, ""},
        {"atest.", LDNS_RR_TYPE_A, LDNS_RCODE_REFUSED, ""},
        {"test.shop.", LDNS_RR_TYPE_A, LDNS_RCODE_REFUSED, ""},
        {"example.com.", LDNS_RR_TYPE_A, LDNS_RCODE_REFUSED, ""},
        {".", LDNS_RR_TYPE_A, LDNS_RCODE_REFUSED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " type " + std::to_string(c.type));
        auto answer = answer_for(make_query({{c.name, c.type}}));
        ASSERT_TRUE(answer);
        EXPECT_EQ(ldns_pkt_get_rcode(answer.get()), c.rcode);
        EXPECT_EQ(ldns_pkt_qdcount(answer.get()), 1);
        EXPECT_EQ(owner_text(ldns_rr_list_rr(ldns_pkt_question(answer.get()), 0)), c.name);
        EXPECT_EQ(ldns_pkt_nscount(answer.get()), 0);
        EXPECT_EQ(ldns_pkt_arcount(answer.get()), 0);
        if (c.address.empty()) {
            EXPECT_EQ(ldns_pkt_ancount(answer.get()), 0);
            continue;
        }
        ASSERT_EQ(ldns_pkt_ancount(answer.get()), 1);
        const ldns_rr* rr = ldns_rr_list_rr(ldns_pkt_answer(answer.get()), 0);
        EXPECT_EQ(owner_text(rr), c.name);  // letter case as asked
        EXPECT_EQ(ldns_rr_get_type(rr), c.type);
        EXPECT_EQ(ldns_rr_get_class(rr), LDNS_RR_CLASS_IN);
        EXPECT_EQ(ldns_rr_ttl(rr), answer_ttl);
        EXPECT_EQ(rdata_text(rr), c.address);
    }
}

TEST(DnsAnswer, AaaaGetsLoopbackWhenTheProxyListensThere) {
    // The mixed case shows that matching ignores case while the record's owner still comes back as
    // it was asked.
    auto answer = answer_for(make_query({{"SHOP.Test.", LDNS_RR_TYPE_AAAA}}), "test", true);
    ASSERT_TRUE(answer);
    ASSERT_EQ(ldns_pkt_ancount(answer.get()), 1);
    const ldns_rr* rr = ldns_rr_list_rr(ldns_pkt_answer(answer.get()), 0);
    EXPECT_EQ(owner_text(rr), "SHOP.Test.");
    EXPECT_EQ(rdata_text(rr), "::1");
}

TEST(DnsAnswer, HeaderFlags) {
    for (bool rd : {true, false}) {
        auto query = make_query({{"shop.test.", LDNS_RR_TYPE_A}}, rd);
        // None of these flags may come back. The quick way accepts the query despite them, because
        // it tests just QR and the opcode, and takes RD alone from the flags: the answer's first
        // flag byte is 0x85 with RD and 0x84 without.
        ldns_pkt_set_ra(query.get(), true);
        ldns_pkt_set_ad(query.get(), true);
        ldns_pkt_set_cd(query.get(), true);
        ldns_pkt_set_tc(query.get(), true);
        auto answer = answer_for(query);
        ASSERT_TRUE(answer);
        EXPECT_EQ(ldns_pkt_id(answer.get()), 0x4242);
        EXPECT_TRUE(ldns_pkt_qr(answer.get()));
        EXPECT_TRUE(ldns_pkt_aa(answer.get()));
        EXPECT_EQ(ldns_pkt_rd(answer.get()), rd);
        EXPECT_FALSE(ldns_pkt_tc(answer.get()));
        EXPECT_FALSE(ldns_pkt_ra(answer.get()));
        EXPECT_FALSE(ldns_pkt_ad(answer.get()));
        EXPECT_FALSE(ldns_pkt_cd(answer.get()));
        EXPECT_EQ(ldns_pkt_get_opcode(answer.get()), LDNS_PACKET_QUERY);
    }
}

TEST(DnsAnswer, RefusedStaysForTheWholeMessage) {
    // Three questions are too many for the quick way, so this runs through the general loop. The
    // foreign name stands in the middle to show that a later local name neither clears REFUSED nor
    // loses its record.
    auto answer = answer_for(make_query({{"x.test.", LDNS_RR_TYPE_A},
                                         {"example.com.", LDNS_RR_TYPE_A},
                                         {"y.test.", LDNS_RR_TYPE_A}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(ldns_pkt_get_rcode(answer.get()), LDNS_RCODE_REFUSED);
    ASSERT_EQ(ldns_pkt_qdcount(answer.get()), 3);
    EXPECT_EQ(owner_text(ldns_rr_list_rr(ldns_pkt_question(answer.get()), 1)), "example.com.");
    ASSERT_EQ(ldns_pkt_ancount(answer.get()), 2);
    EXPECT_EQ(owner_text(ldns_rr_list_rr(ldns_pkt_answer(answer.get()), 0)), "x.test.");
    EXPECT_EQ(owner_text(ldns_rr_list_rr(ldns_pkt_answer(answer.get()), 1)), "y.test.");
}

TEST(DnsAnswer, NoQuestionsGiveAHeaderOnly) {
    // A question count of zero also goes the general way, where the loop has nothing to do and the
    // code stays NOERROR.
    auto answer = answer_for(make_query({}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(ldns_pkt_get_rcode(answer.get()), LDNS_RCODE_NOERROR);
    EXPECT_EQ(to_wire(answer.get()).size(), 12u);
}

TEST(DnsAnswer, OtherOpcodesAreNotImplemented) {
    auto query = make_query({{"shop.test.", LDNS_RR_TYPE_SOA}});
    ldns_pkt_set_opcode(query.get(), LDNS_PACKET_NOTIFY);
    auto answer = answer_for(query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(ldns_pkt_get_rcode(answer.get()), LDNS_RCODE_NOTIMPL);
    EXPECT_EQ(ldns_pkt_get_opcode(answer.get()), LDNS_PACKET_NOTIFY);
    // For an opcode other than QUERY the questions aren't copied, so the answer is a bare header
    // with the opcode and NOTIMPL.
    EXPECT_EQ(ldns_pkt_qdcount(answer.get()), 0);
    EXPECT_EQ(ldns_pkt_ancount(answer.get()), 0);
}

TEST(DnsAnswer, EdnsIsNotEchoed) {
    auto query = make_query({{"shop.test.", LDNS_RR_TYPE_A}});
    // Setting a size makes ldns add an OPT record when it encodes the query, so the additional
    // count on the wire is 1.
    ldns_pkt_set_edns_udp_size(query.get(), 4096);
    ldns_pkt_set_edns_do(query.get(), true);
    auto wire = to_wire(query.get());
    auto answer = dns_answer(wire, "test");
    ASSERT_TRUE(answer);
    // Header, the echoed question and one A record; no OPT record anywhere.
    EXPECT_EQ((*answer)[10], 0);
    // Bytes 10 and 11 are the additional count, where an OPT record would have been counted.
    EXPECT_EQ((*answer)[11], 0);
    EXPECT_FALSE(ldns_pkt_edns(decode(*answer).get()));
}

TEST(DnsAnswer, TheTldIsTakenAsConfigured) {
    auto answer = answer_for(make_query({{"shop.local.", LDNS_RR_TYPE_A}}), "local");
    ASSERT_TRUE(answer);
    EXPECT_EQ(ldns_pkt_ancount(answer.get()), 1);
    // "test" has no built-in standing: under the tld "local" it is refused like other foreign
    // names.
    answer = answer_for(make_query({{"shop.test.", LDNS_RR_TYPE_A}}), "local");
    ASSERT_TRUE(answer);
    EXPECT_EQ(ldns_pkt_get_rcode(answer.get()), LDNS_RCODE_REFUSED);
}

TEST(DnsAnswer, WhatGetsNoAnswer) {
    auto response = make_query({{"shop.test.", LDNS_RR_TYPE_A}});
    ldns_pkt_set_qr(response.get(), true);
    // 27 bytes long: header 12, name 11, type and class 4. Cutting 3 leaves a single byte of the
    // type.
    const Bytes good = to_wire(make_query({{"shop.test.", LDNS_RR_TYPE_A}}).get());
    const Bytes cases[] = {
        {},
        to_wire(response.get()),
        Bytes(good.begin(), good.begin() + 11),  // a cut header
        Bytes(good.begin(), good.end() - 3),     // a cut question
        // A name whose compression pointer points at itself.
        {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0, 12, 0, 1, 0, 1},
    };
    for (const auto& bytes : cases) {
        // The five inputs are 0, 27, 11, 24 and 18 bytes long, so the size alone tells which one
        // failed.
        SCOPED_TRACE(bytes.size());
        EXPECT_FALSE(dns_answer(bytes, "test"));
    }
}

// A plain query is answered the quick way; the same query with an extra record beside it is
// answered the general way. Both must give the same bytes.
TEST(DnsAnswer, TheQuickWayAnswersAsTheGeneralWayDoes) {
    std::string long_name;
    // Builds a name near the 255-byte limit: four labels take 4 × 61 = 244 bytes, "test" 5 and the
    // closing zero 1, which makes 250.
    for (char c : {'a', 'b', 'c', 'd'}) {
        long_name.append(60, c);
        long_name.push_back('.');
    }
    long_name.append("test.");
    struct Case {
        std::string name;
        ldns_rr_type type;
        bool rd = true;
        bool ipv6 = false;
    };
    const Case cases[] = {
        {"shop.test.", LDNS_RR_TYPE_A},           {"Api.Shop.TEST.", LDNS_RR_TYPE_A, false},
        {"test.", LDNS_RR_TYPE_A},                {"shop.test.", LDNS_RR_TYPE_AAAA},
        {"shop.test.", LDNS_RR_TYPE_AAAA, true, true}, {"shop.test.", LDNS_RR_TYPE_MX},
        {"example.com.", LDNS_RR_TYPE_A},         {"shoptest.", LDNS_RR_TYPE_A},
        {"test.shop.", LDNS_RR_TYPE_A},           {".", LDNS_RR_TYPE_A},
        {long_name, LDNS_RR_TYPE_A},
    };
    for (const auto& c : cases) {
        auto query = make_query({{c.name, c.type}}, c.rd);
        // Encoded before the extra record is pushed into the same packet, so these bytes still
        // hold the plain query.
        const auto plain = to_wire(query.get());
        auto quick = dns_answer(plain, "test", c.ipv6);
        ASSERT_TRUE(quick) << c.name;

        ldns_rr* extra = nullptr;
        ASSERT_EQ(ldns_rr_new_frm_str(&extra, "extra.example. 60 IN A 192.0.2.1", 0, nullptr, nullptr), LDNS_STATUS_OK);
        // The record's owner isn't the root name, so plain_answer doesn't take it for an OPT
        // record and leaves the message to general_answer.
        ldns_pkt_push_rr(query.get(), LDNS_SECTION_ADDITIONAL, extra);
        auto general = dns_answer(to_wire(query.get()), "test", c.ipv6);
        ASSERT_TRUE(general) << c.name;
        EXPECT_EQ(*quick, *general) << c.name;

        // With an EDNS record the quick way still answers, and the same.
        auto with_edns = make_query({{c.name, c.type}}, c.rd);
        ldns_pkt_set_edns_udp_size(with_edns.get(), 1232);
        auto edns = dns_answer(to_wire(with_edns.get()), "test", c.ipv6);
        ASSERT_TRUE(edns) << c.name;
        EXPECT_EQ(*edns, *general) << c.name;

        // The buffer holds the short answers, such as 43 bytes for shop.test. with an A record,
        // but not the 282 bytes for the long name. That case must give nothing, since the general
        // way is held to the same size.
        std::array<std::uint8_t, 64> small{};
        auto into = dns_answer_into(plain, "test", small, c.ipv6);
        EXPECT_EQ(into.has_value(), quick->size() <= small.size()) << c.name;
    }
}

} // namespace
} // namespace wyvel::dns
