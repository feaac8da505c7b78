#pragma once
// For tests: an engine whose data directory and project folders live in one scratch folder, and
// a count of the state events it sent.

#include "core/api/event.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/testing/site_tree.hpp"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::sites::testing {

class EngineTree : public SiteTree {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(folder("home"));
        events.emplace(events_of(*engine)->subscribe());
    }

    // State events sent since the last call.
    int state_events() {
        int n = 0;
        for (auto got = events->try_recv(); got.kind != RecvKind::empty; got = events->try_recv()) {
            if (got.value && std::holds_alternative<api::StateEvent>(*got.value)) ++n;
        }
        return n;
    }

    std::vector<std::string> site_names() const {
        std::vector<std::string> names;
        for (const auto& s : *sites_snapshot(*engine)) names.push_back(s.name);
        return names;
    }

    void set(const std::function<void(config::Config&)>& change) {
        ASSERT_TRUE(engine::change_settings(*engine, change));
    }

    std::shared_ptr<engine::Engine> engine;
    std::optional<Broadcast<api::Event>::Receiver> events;
};

} // namespace wyvel::sites::testing
