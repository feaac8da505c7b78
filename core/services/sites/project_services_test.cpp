#include "core/services/sites/project_services.hpp"

#include <gtest/gtest.h>

namespace wyvel::services {
namespace {

using Item = ServicePlanItem;

std::map<std::string, project::ServiceAsk> ask(std::string name, std::optional<std::string> version = std::nullopt,
                                                std::vector<std::string> extensions = {}) {
    return {{std::move(name), project::ServiceAsk{std::move(version), std::move(extensions)}}};
}

Item use(std::string id, bool enabled) {
    return {enabled ? Item::Kind::use_enabled : Item::Kind::use_disabled, std::move(id), {}, {}, {}, {}};
}

TEST(ProjectServices, AConfiguredServiceMeetsTheAskTheLastEnabledFirst) {
    const std::vector<ConfiguredService> two = {{"mysql", ServiceKind::mysql, "8.4.1", true},
                                                {"mysql-8-4", ServiceKind::mysql, "8.4.2", false}};
    EXPECT_EQ(check_project_services(ask("mysql", "8.4"), two), std::vector<Item>{use("mysql", true)});
    auto both = two;
    both[1].enabled = true;
    EXPECT_EQ(check_project_services(ask("mysql", "8.4"), both), std::vector<Item>{use("mysql-8-4", true)});
    both[0].enabled = both[1].enabled = false;
    EXPECT_EQ(check_project_services(ask("mysql", " "), both), std::vector<Item>{use("mysql-8-4", false)});
}

TEST(ProjectServices, MissingServicesAreAddedWithAFreshId) {
    EXPECT_EQ(check_project_services(ask("postgres"), {}),
              (std::vector<Item>{{Item::Kind::add, "postgres", "postgres", "15", {}, {}}}));
    const std::vector<ConfiguredService> other = {{"postgres", ServiceKind::postgres, "15", true}};
    EXPECT_EQ(check_project_services(ask("postgres", "17"), other),
              (std::vector<Item>{{Item::Kind::add, "postgres-17-11", "postgres", "17.11.0", {}, {}}}));
}

TEST(ProjectServices, WhatCantBeMetIsAProblem) {
    auto plan = check_project_services(ask("oracle"), {});
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_TRUE(plan[0].message.starts_with("wyvel.toml asks for oracle, which Quenlo can't run. It runs mail, mysql"))
        << plan[0].message;
    EXPECT_TRUE(plan[0].message.ends_with(" and reverb.")) << plan[0].message;

    EXPECT_EQ(check_project_services(ask("postgres", "9"), {})[0].message,
              "wyvel.toml asks for PostgreSQL 9, which Quenlo doesn't offer. It offers 15, 18, 17, 16 and 14.");
    EXPECT_EQ(check_project_services(ask("reverb", "2"), {{"reverb", ServiceKind::reverb, "1.12", true}})[0].message,
              "wyvel.toml asks for Reverb 2, which Quenlo doesn't offer. It offers 1.");

    EXPECT_EQ(check_project_services(ask("reverb", "1.12"), {{"reverb", ServiceKind::reverb, "1.11", true}})[0].message,
              "wyvel.toml asks for Reverb 1.12, and Quenlo runs one Reverb: 1.");

    plan = check_project_services(ask("mysql", std::nullopt, {"postgis"}), {});
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[1].message, "wyvel.toml asks for postgis in MySQL, but Quenlo adds extensions only to PostgreSQL.");

    plan = check_project_services(ask("postgres", std::nullopt, {"pgvector", "timescale", "pgvector"}),
                                  {{"postgres", ServiceKind::postgres, "15", true}});
    EXPECT_EQ(plan, (std::vector<Item>{use("postgres", true),
                                       {Item::Kind::extension, "postgres", {}, {}, "pgvector", {}},
                                       {Item::Kind::problem, {}, {}, {}, {},
                                        "wyvel.toml asks for the timescale extension, which Quenlo doesn't add. It adds "
                                        "pgvector and postgis."}}));
}

TEST(ProjectServices, RequestedServicesAsOneLineAndAState) {
    struct Row {
        std::string name;
        std::optional<std::string> version;
        std::vector<std::string> extensions;
        std::string text;
    };
    const Row rows[] = {
        {"mysql", "8.4", {}, "MySQL 8.4"},
        {"postgres", std::nullopt, {"postgis", "pgvector"}, "PostgreSQL with postgis and pgvector"},
        {"postgres", "17", {"postgis"}, "PostgreSQL 17 with postgis"},
        {"reverb", std::nullopt, {}, "Reverb"},
        {"oracle", "19", {}, "oracle 19"},
        {"MySQL", std::nullopt, {}, "MySQL"},  // ids match exactly: shown as asked
    };
    for (const auto& row : rows) {
        EXPECT_EQ(describe_requested_service(row.name, {row.version, row.extensions}), row.text) << row.name;
    }

    const std::vector<ConfiguredService> configured = {{"mysql", ServiceKind::mysql, "8.4.1", true},
                                                       {"postgres", ServiceKind::postgres, "15", false}};
    EXPECT_EQ(requested_service_state("mysql", {"8.4", {}}, configured), sites::Readiness::on);
    EXPECT_EQ(requested_service_state("postgres", {}, configured), sites::Readiness::off);
    EXPECT_EQ(requested_service_state("mysql", {"9.9", {}}, configured), sites::Readiness::missing);
    EXPECT_EQ(requested_service_state("oracle", {}, configured), sites::Readiness::missing);
}

} // namespace
} // namespace wyvel::services
