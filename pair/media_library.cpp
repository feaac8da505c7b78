#include "pair/media_library.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace wyvel::pair_helper {

namespace {

struct PromiseWait {
    std::mutex lock;
    std::condition_variable done;
    bool replied = false;
};

void on_promise_changed(GstPromise*, gpointer data) {
    auto* wait = static_cast<std::shared_ptr<PromiseWait>*>(data);
    {
        std::lock_guard hold((*wait)->lock);
        (*wait)->replied = true;
    }
    (*wait)->done.notify_all();
}

void free_wait(gpointer data) { delete static_cast<std::shared_ptr<PromiseWait>*>(data); }

} // namespace

Status start_media_library() {
    static std::once_flag once;
    static Status started{};
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            started = fail(std::string("couldn't start GStreamer: ") + (error ? error->message : "unknown error"));
            if (error) g_error_free(error);
            return;
        }
        for (const char* element : {"webrtcbin", "appsrc", "appsink", "videoconvert", "decodebin"}) {
            GstElementFactory* factory = gst_element_factory_find(element);
            if (!factory) {
                started = fail(std::string("GStreamer has no ") + element + " element; install its plugins");
                return;
            }
            gst_object_unref(factory);
        }
        // Bus watches and timeouts of the elements run here, never on the call's threads.
        std::thread([] {
            GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
            g_main_loop_run(loop);
        }).detach();
    });
    return started;
}

Result<GstStructure*> await_promise(const char* what, const std::function<void(GstPromise*)>& start,
                                    std::chrono::milliseconds deadline) {
    auto wait = std::make_shared<PromiseWait>();
    GstPromise* promise = gst_promise_new_with_change_func(on_promise_changed, new std::shared_ptr<PromiseWait>(wait), free_wait);
    start(promise);
    bool replied;
    {
        std::unique_lock hold(wait->lock);
        replied = wait->done.wait_for(hold, deadline, [&] { return wait->replied; });
    }
    if (!replied) {
        gst_promise_interrupt(promise);
        gst_promise_unref(promise);
        return fail(std::string(what) + " took too long");
    }
    const GstPromiseResult result = gst_promise_wait(promise);
    if (result != GST_PROMISE_RESULT_REPLIED) {
        gst_promise_unref(promise);
        return fail(std::string(what) + " failed");
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstStructure* copy = nullptr;
    if (reply) {
        const GValue* problem = gst_structure_get_value(reply, "error");
        if (problem && G_VALUE_HOLDS(problem, G_TYPE_ERROR)) {
            auto* error = static_cast<GError*>(g_value_get_boxed(problem));
            std::string text = std::string(what) + " failed: " + (error ? error->message : "unknown error");
            gst_promise_unref(promise);
            return fail(text);
        }
        copy = gst_structure_copy(reply);
    }
    gst_promise_unref(promise);
    return copy;
}

} // namespace wyvel::pair_helper
