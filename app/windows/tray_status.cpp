#include "app/windows/tray_status.hpp"

namespace wyvel::app {

namespace {

struct TrayRow {
    TrayStatus status;
    std::string_view key;
    std::string_view tooltip;
    std::string_view icon;
};

constexpr TrayRow tray_rows[] = {
    {TrayStatus::serving, "serving", "Quenlo", "quenlo-serving"},
    {TrayStatus::notes, "notes", "Quenlo: taking notes", "quenlo-notes"},
    {TrayStatus::pairing, "pairing", "Quenlo: in a Rova call", "quenlo-pairing"},
    {TrayStatus::pairing_sharing, "pairingSharing", "Quenlo: in a Rova call and sharing", "quenlo-pairing-sharing"},
    {TrayStatus::sharing, "sharing", "Quenlo: sharing", "quenlo-sharing"},
    {TrayStatus::stopped, "stopped", "Quenlo: not running", "quenlo-stopped"},
};

const TrayRow& row(TrayStatus status) {
    for (const auto& r : tray_rows)
        if (r.status == status) return r;
    return tray_rows[0];
}

} // namespace

TrayStatus tray_status_from_key(std::string_view key) {
    for (const auto& r : tray_rows)
        if (r.key == key) return r.status;
    return TrayStatus::serving;
}

std::string_view tray_status_key(TrayStatus status) { return row(status).key; }
std::string_view tray_tooltip(TrayStatus status) { return row(status).tooltip; }
std::string_view tray_icon_name(TrayStatus status) { return row(status).icon; }

TrayStatus tray_status_from_state(const nlohmann::json& state) {
    if (!state.is_object()) return TrayStatus::serving;
    if (auto m = state.find("meetings"); m != state.end() && m->is_object())
        if (auto r = m->find("recording"); r != m->end() && r->is_object()) return TrayStatus::notes;
    bool sharing = false;
    if (auto sites = state.find("sites"); sites != state.end() && sites->is_array())
        for (const auto& site : *sites)
            if (site.is_object())
                if (auto share = site.find("share"); share != site.end() && share->is_object())
                    if (auto s = share->find("state"); s != share->end() && s->is_string() && *s == "live") sharing = true;
    if (auto pair = state.find("pair"); pair != state.end() && pair->is_object()) {
        auto s = pair->find("state");
        const bool over = s != pair->end() && s->is_string() && (*s == "failed" || *s == "ended");
        if (!over) return sharing ? TrayStatus::pairing_sharing : TrayStatus::pairing;
    }
    return sharing ? TrayStatus::sharing : TrayStatus::serving;
}

std::optional<std::string> unread_label(bool show, std::uint64_t count) {
    if (!show) return std::nullopt;
    if (count >= 100) return std::string("99+");
    return std::to_string(count);
}

} // namespace wyvel::app
