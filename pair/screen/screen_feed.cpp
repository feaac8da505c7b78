#include "pair/screen/screen_feed.hpp"

#include <gst/app/gstappsrc.h>

#include <algorithm>

namespace wyvel::pair_helper {

ScreenFeed::~ScreenFeed() {
    for (auto* source : sources_) gst_object_unref(source);
}

void ScreenFeed::add(GstElement* source) {
    std::lock_guard hold(lock_);
    sources_.push_back(static_cast<GstElement*>(gst_object_ref(source)));
}

void ScreenFeed::remove(GstElement* source) {
    std::lock_guard hold(lock_);
    auto found = std::ranges::find(sources_, source);
    if (found == sources_.end()) return;
    gst_object_unref(*found);
    sources_.erase(found);
}

void ScreenFeed::push(GstSample* sample) {
    std::lock_guard hold(lock_);
    for (auto* source : sources_) gst_app_src_push_sample(GST_APP_SRC(source), sample);
}

} // namespace wyvel::pair_helper
