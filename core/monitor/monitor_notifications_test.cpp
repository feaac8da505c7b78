#include "core/monitor/monitor_notifications.hpp"

#include <gtest/gtest.h>

namespace wyvel::monitor {
namespace {

TEST(PoorVital, TheFirstVitalPastItsLimitIsNamedAsWritten) {
    using Ms = std::optional<double>;
    struct Case {
        Ms lcp, inp, cls;
        std::optional<std::string> name, value;
    };
    const Case cases[] = {
        {4000, {}, {}, {}, {}},
        {4001, {}, {}, "Largest contentful paint", "4.0 s"},
        {5260, 900, 0.9, "Largest contentful paint", "5.3 s"},
        {{}, 612.5, 0.3, "Interaction to next paint", "612.5 ms"},
        {{}, 600, {}, "Interaction to next paint", "600 ms"},
        {{}, 500, 0.25, {}, {}},
        {{}, {}, 0.251, "Cumulative layout shift", "0.25"},
        {{}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        Vitals vitals;
        vitals.lcp_ms = c.lcp;
        vitals.inp_ms = c.inp;
        vitals.cls = c.cls;
        vitals.ttfb_ms = vitals.load_ms = 90000;  // not judged
        const auto poor = first_poor_vital(vitals);
        EXPECT_EQ(poor ? std::optional(poor->name) : std::nullopt, c.name);
        EXPECT_EQ(poor ? std::optional(poor->value) : std::nullopt, c.value);
    }
}

} // namespace
} // namespace wyvel::monitor
