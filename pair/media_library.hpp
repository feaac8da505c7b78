#pragma once
// GStreamer for the whole process: started once, its main loop on one thread of its own, and
// every promise of a peer connection awaited with a deadline, so a stuck one can't stall the call.

#include "core/base/result.hpp"

#include <gst/gst.h>

#include <chrono>
#include <functional>

namespace wyvel::pair_helper {

// Idempotent; an error when GStreamer or an element the call needs is missing.
Status start_media_library();

// How long one media operation may take before the call gives up on it.
inline constexpr std::chrono::milliseconds promise_deadline{5000};

// Hands `start` a fresh promise and waits for its reply; the reply (or null for an empty one) is
// owned by the caller. An interrupted, failed or late promise is an error naming `what`.
Result<GstStructure*> await_promise(const char* what, const std::function<void(GstPromise*)>& start,
                                    std::chrono::milliseconds deadline = promise_deadline);

// Owns one GLib reference.
template <class T>
struct GstRef {
    T* ptr = nullptr;
    GstRef() = default;
    explicit GstRef(T* p) : ptr(p) {}
    GstRef(const GstRef& other) : ptr(other.ptr ? static_cast<T*>(gst_object_ref(other.ptr)) : nullptr) {}
    GstRef(GstRef&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    GstRef& operator=(GstRef other) noexcept {
        std::swap(ptr, other.ptr);
        return *this;
    }
    ~GstRef() {
        if (ptr) gst_object_unref(ptr);
    }
    T* get() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
};

} // namespace wyvel::pair_helper
