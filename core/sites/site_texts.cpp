#include "core/sites/site_texts.hpp"

namespace wyvel::sites {

std::vector<api::JsonText> SiteTexts::texts(std::vector<SiteView> views) {
    std::vector<api::JsonText> out;
    out.reserve(views.size());
    std::shared_ptr<const Entries> before;
    {
        std::lock_guard hold(lock_);
        before = latest_;
    }
    auto kept = std::make_shared<Entries>();
    kept->reserve(views.size());
    for (auto& view : views) {
        auto found = before->find(view.id);
        api::JsonText text;
        if (found != before->end() && found->second.view == view) {
            text = found->second.text;
        } else {
            text = std::make_shared<const std::string>(site_view_json(view).dump());
        }
        out.push_back(text);
        auto id = view.id;
        kept->insert_or_assign(std::move(id), Entry{std::move(view), std::move(text)});
    }
    // Overlapping answers each publish what they saw; whichever lands last only decides what the
    // next answer may reuse, never what any answer says.
    std::lock_guard hold(lock_);
    latest_ = std::move(kept);
    return out;
}

} // namespace wyvel::sites
