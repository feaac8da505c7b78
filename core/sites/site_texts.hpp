#pragma once
// The `sites` items of the state record, kept serialised between answers: a site's item is written
// again only when its view changed, so a state event costs the record only the sites it touched.

#include "core/api/state.hpp"
#include "core/sites/site_view.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace wyvel::sites {

class SiteTexts {
public:
    // The items of `views`, in their order. Safe to call from several threads.
    std::vector<api::JsonText> texts(std::vector<SiteView> views);

private:
    struct Entry {
        SiteView view;
        api::JsonText text;
    };
    using Entries = std::unordered_map<std::string, Entry>;
    // Held only to swap the pointer: answers compare and write outside it.
    std::mutex lock_;
    // Only the sites of the latest answer, so it never outgrows the table.
    std::shared_ptr<const Entries> latest_ = std::make_shared<const Entries>();
};

} // namespace wyvel::sites
