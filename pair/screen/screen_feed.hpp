#pragma once
// The captured screen on its way to every peer connection that sends it.

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <vector>

namespace wyvel::pair_helper {

class ScreenFeed {
public:
    ~ScreenFeed();
    // `source` is an appsrc; the feed holds a reference until it is removed.
    void add(GstElement* source);
    void remove(GstElement* source);
    // Hands every source its own reference to the sample.
    void push(GstSample* sample);

private:
    std::mutex lock_;
    std::vector<GstElement*> sources_;
};

} // namespace wyvel::pair_helper
