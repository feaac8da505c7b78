// Whether a connection counts as direct or relayed, from its statistics report.

#include "pair/peers/link_watch.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <gtest/gtest.h>

namespace wyvel::pair_helper {
namespace {

struct Candidate {
    const char* id;
    GstWebRTCStatsType type;
    const char* kind;  // candidate-type
};

// A report as webrtcbin gives one: candidates, candidate pairs and the transport's chosen pair.
GstStructure* report(const std::vector<Candidate>& candidates, const std::vector<std::array<const char*, 3>>& pairs,
                     const char* selected) {
    gst_init(nullptr, nullptr);
    GstStructure* stats = gst_structure_new_empty("application/x-webrtc-stats");
    auto put = [&](const char* name, GstStructure* entry) {
        gst_structure_set(stats, name, GST_TYPE_STRUCTURE, entry, nullptr);
        gst_structure_free(entry);
    };
    for (const auto& c : candidates)
        put(c.id, gst_structure_new("candidate", "type", GST_TYPE_WEBRTC_STATS_TYPE, c.type, "id", G_TYPE_STRING, c.id,
                                    "candidate-type", G_TYPE_STRING, c.kind, nullptr));
    for (const auto& [id, local, remote] : pairs)
        put(id, gst_structure_new("pair", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_CANDIDATE_PAIR, "id", G_TYPE_STRING, id,
                                  "local-candidate-id", G_TYPE_STRING, local, "remote-candidate-id", G_TYPE_STRING, remote, nullptr));
    if (selected)
        put("transport", gst_structure_new("transport", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_TRANSPORT,
                                           "selected-candidate-pair-id", G_TYPE_STRING, selected, nullptr));
    return stats;
}

TEST(LinkKind, RelayedOnlyWhenTheChosenPairHasARelayEnd) {
    constexpr auto local = GST_WEBRTC_STATS_LOCAL_CANDIDATE, remote = GST_WEBRTC_STATS_REMOTE_CANDIDATE;
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        std::vector<std::array<const char*, 3>> pairs;
        const char* selected;
        PairLinkState want;
    };
    const Case cases[] = {
        {"both ends on the hosts", {{"l1", local, "host"}, {"r1", remote, "srflx"}}, {{"p1", "l1", "r1"}}, "p1", PairLinkState::direct},
        {"the partner's end relayed", {{"l1", local, "host"}, {"r1", remote, "RELAY"}}, {{"p1", "l1", "r1"}}, "p1",
         PairLinkState::relayed},
        {"a relayed pair that isn't the chosen one",
         {{"l1", local, "host"}, {"r1", remote, "host"}, {"l2", local, "relay"}},
         {{"p1", "l1", "r1"}, {"p2", "l2", "r1"}},
         "p1",
         PairLinkState::direct},
        {"no chosen pair: any relayed pair", {{"l2", local, "relay"}, {"r1", remote, "host"}}, {{"p2", "l2", "r1"}}, nullptr,
         PairLinkState::relayed},
        {"ids the candidates don't have", {{"l1", local, "relay"}}, {{"p1", "lx", "rx"}}, "p1", PairLinkState::direct},
        {"an empty report", {}, {}, nullptr, PairLinkState::direct},
    };
    for (const auto& c : cases) {
        GstStructure* stats = report(c.candidates, c.pairs, c.selected);
        EXPECT_EQ(link_kind_of(stats), c.want) << c.name;
        gst_structure_free(stats);
    }
}

} // namespace
} // namespace wyvel::pair_helper
