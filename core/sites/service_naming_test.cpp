#include "core/sites/service_naming.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

TEST(ServiceNaming, PicksTheVersionTheRequestMeans) {
    const std::vector<std::string> postgres{"17.2", "16.6", "15.10"};
    struct Case {
        std::optional<std::string> asked;
        std::optional<std::string> picked;
    };
    const Case cases[] = {
        {"16", "16.6"},
        {"16.6", "16.6"},
        {" 15 ", "15.10"},
        {"1", std::nullopt},  // no version continues "1" with a dot
        {"15.1", std::nullopt},
        {"", "17.2"},
        {"  ", "17.2"},
        {std::nullopt, "17.2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pick_service_version(postgres, c.asked), c.picked) << c.asked.value_or("<none>");
    }
    EXPECT_EQ(pick_service_version({"8.40", "8.4.3"}, "8.4"), "8.4.3");
    EXPECT_EQ(pick_service_version({}, "8"), std::nullopt);
    EXPECT_EQ(pick_service_version({}, std::nullopt), std::nullopt);
}

TEST(ServiceNaming, NewIdsSkipTakenOnes) {
    EXPECT_EQ(new_service_id("mysql", "8.4", {}), "mysql-8-4");
    EXPECT_EQ(new_service_id("postgres", "17.2", {"postgres-17-2", "postgres-17-2-2"}), "postgres-17-2-3");
    EXPECT_EQ(new_service_id("postgres", "17.2", {"postgres-17-2-2"}), "postgres-17-2");
    EXPECT_EQ(new_service_id("redis", "7", {"redis-7"}), "redis-7-2");
}

} // namespace
} // namespace wyvel::sites
