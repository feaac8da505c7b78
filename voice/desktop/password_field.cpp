#include "voice/desktop/password_field.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

namespace wyvel::voice {
namespace {

// A program's accessible tree can be large; the focus is searched this far and no further.
constexpr int node_limit = 5000;

bool bus_present() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
    return std::filesystem::exists("/run/user/" + std::to_string(getuid()) + "/bus");
}

bool focused(AtspiAccessible* node) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    if (!states) return false;
    bool is = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    g_object_unref(states);
    return is;
}

} // namespace

bool is_password_field(std::optional<std::uint32_t> foreground_process) {
    if (!foreground_process || !bus_present()) return false;
    // 0 is a first start, 1 a start already made; anything else is a bus that didn't answer, tried
    // again next time instead of being used half set up.
    static std::mutex lock;
    static bool ready = false;
    {
        std::lock_guard hold(lock);
        if (!ready) {
            const int started = atspi_init();
            ready = started == 0 || started == 1;
            // A busy desktop answers slowly; waiting is better than typing a password in the clear.
            if (ready) atspi_set_timeout(2000, 5000);
        }
    }
    if (!ready) return false;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return false;
    bool password = false;
    GError* error = nullptr;
    gint apps = atspi_accessible_get_child_count(desktop, &error);
    if (error) g_clear_error(&error);
    for (gint i = 0; i < apps && !password; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (error) g_clear_error(&error);
        if (!app) continue;
        guint pid = atspi_accessible_get_process_id(app, &error);
        if (error) g_clear_error(&error);
        if (pid == *foreground_process) {
            std::deque<AtspiAccessible*> queue{static_cast<AtspiAccessible*>(g_object_ref(app))};
            for (int seen = 0; !queue.empty() && seen < node_limit; ++seen) {
                AtspiAccessible* node = queue.front();
                queue.pop_front();
                if (focused(node)) {
                    password = atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PASSWORD_TEXT;
                    g_object_unref(node);
                    break;
                }
                gint children = atspi_accessible_get_child_count(node, nullptr);
                for (gint c = 0; c < children; ++c)
                    if (auto* child = atspi_accessible_get_child_at_index(node, c, nullptr)) queue.push_back(child);
                g_object_unref(node);
            }
            for (auto* left : queue) g_object_unref(left);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return password;
}

} // namespace wyvel::voice
