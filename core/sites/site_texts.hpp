#pragma once
// The `sites` items of the state record, kept serialised between answers: a site's item is written
// again only when its view changed, so a state event costs the record only the sites it touched.

#include "core/api/json_text.hpp"
#include "core/sites/site_view.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wyvel::sites {

class SiteTexts {
public:
    // The items of `views`, in their order. Safe to call from several threads.
    std::vector<api::JsonText> texts(std::vector<SiteView> views);

private:
    // The views of the latest answer and their items, in its order: only the sites of that answer,
    // so it never outgrows the table.
    struct Kept {
        std::vector<SiteView> views;
        std::vector<api::JsonText> texts;
    };
    // Held only to swap the pointer: answers compare and write outside it.
    std::mutex lock_;
    std::shared_ptr<const Kept> latest_ = std::make_shared<const Kept>();
};

} // namespace wyvel::sites
