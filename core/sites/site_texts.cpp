#include "core/sites/site_texts.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>

namespace wyvel::sites {

std::vector<api::JsonText> SiteTexts::texts(std::vector<SiteView> views) {
    std::shared_ptr<const Kept> before;
    {
        std::lock_guard hold(lock_);
        before = latest_;
    }
    // The table's order rarely changes between answers, so a site is first looked for where it stood
    // in the answer before; the index by id is built only once a site is found elsewhere.
    std::unordered_map<std::string_view, std::size_t> by_id;
    auto previous = [&](std::size_t at, const std::string& id) -> std::optional<std::size_t> {
        if (at < before->views.size() && before->views[at].id == id) return at;
        if (by_id.empty())
            for (std::size_t i = 0; i < before->views.size(); ++i) by_id.emplace(before->views[i].id, i);
        auto found = by_id.find(id);
        if (found == by_id.end()) return std::nullopt;
        return found->second;
    };
    auto kept = std::make_shared<Kept>();
    kept->texts.reserve(views.size());
    for (std::size_t at = 0; at < views.size(); ++at) {
        const auto& view = views[at];
        const auto found = previous(at, view.id);
        if (found && before->views[*found] == view) kept->texts.push_back(before->texts[*found]);
        else kept->texts.push_back(std::make_shared<const std::string>(site_view_json(view).dump()));
    }
    kept->views = std::move(views);
    auto out = kept->texts;
    // Overlapping answers each publish what they saw; whichever lands last only decides what the
    // next answer may reuse, never what any answer says.
    std::lock_guard hold(lock_);
    latest_ = std::move(kept);
    return out;
}

} // namespace wyvel::sites
