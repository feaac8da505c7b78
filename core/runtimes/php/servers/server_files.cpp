#include "core/runtimes/php/servers/server_files.hpp"

namespace wyvel::runtimes::php {

void ServerFilesCache::apply_notices() {
    auto news = notices_.drain();
    if (news.ids.empty() && !news.overflowed) return;
    // The line's folders are few and rarely change: any news starts every line afresh.
    ++notices_seen_;
    entries_.clear();
}

std::optional<ServerFiles> ServerFilesCache::find(const std::string& key, const ServerFileInputs& inputs) {
    // Every PHP request of every loop looks here: asked outside the lock, a look that finds no
    // news doesn't hold the others up for its system call.
    const bool news = notices_.pending();
    std::lock_guard hold(lock_);
    if (news) apply_notices();
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.inputs != inputs) return std::nullopt;
    return it->second.files;
}

std::optional<std::uint64_t> ServerFilesCache::watch(const std::vector<std::filesystem::path>& folders) {
    std::lock_guard hold(lock_);
    if (!notices_.ok()) return std::nullopt;
    for (const auto& folder : folders)
        if (!notices_.watch(folder)) return std::nullopt;
    apply_notices();
    return notices_seen_;
}

void ServerFilesCache::keep(std::uint64_t ticket, const std::string& key, ServerFileInputs inputs, ServerFiles files) {
    std::lock_guard hold(lock_);
    apply_notices();
    if (ticket != notices_seen_) return;
    if (entries_.size() >= limit_) entries_.clear();
    entries_.insert_or_assign(key, Entry{std::move(inputs), std::move(files)});
}

} // namespace wyvel::runtimes::php
