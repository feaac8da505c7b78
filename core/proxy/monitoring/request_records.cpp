#include "core/proxy/monitoring/request_records.hpp"

#include "core/base/free_memory.hpp"
#include "core/base/utf8.hpp"
#include "core/proxy/monitoring/request_identity.hpp"
#include "core/proxy/monitoring/resting_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

namespace wyvel::proxy {
namespace {

// Recorded names are lower case already.
const std::string* first_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key == name) return &value;
    }
    return nullptr;
}

// The text in lower case: itself where it is already, as header values nearly always are, or a
// copy held in `held`. Every request's kind is told from them.
std::string_view lowered(std::string_view text, std::string& held) {
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return text;
    held = ascii_lower(text);
    return held;
}

std::string_view kind_by_dest(std::string_view dest) {
    if (dest == "font") return "font";
    if (dest == "frame" || dest == "iframe" || dest == "document") return "document";
    if (dest == "style") return "style";
    if (dest == "image") return "image";
    if (dest == "audio" || dest == "video" || dest == "track") return "media";
    if (dest == "empty") return "fetch";
    if (dest == "script" || dest == "worker" || dest == "sharedworker" || dest == "serviceworker") return "script";
    return {};
}

std::string_view kind_by_type(std::string_view type) {
    auto has = [&](std::string_view part) { return type.find(part) != std::string_view::npos; };
    if (type.starts_with("text/html")) return "document";
    if (has("javascript") || has("ecmascript")) return "script";
    if (type.starts_with("text/css")) return "style";
    if (type.starts_with("image/")) return "image";
    if (type.starts_with("font/") || has("font-woff")) return "font";
    if (type.starts_with("audio/") || type.starts_with("video/")) return "media";
    if (has("json") || has("xml") || type.starts_with("text/event-stream")) return "fetch";
    return {};
}

std::string_view kind_by_extension(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    auto dot = uri.rfind('.');
    if (dot == std::string_view::npos) return "other";
    std::string held;
    const auto ext = lowered(uri.substr(dot + 1), held);
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"js", "script"},    {"mjs", "script"},  {"cjs", "script"},  {"css", "style"},   {"png", "image"},
        {"jpg", "image"},    {"jpeg", "image"},  {"gif", "image"},   {"svg", "image"},   {"ico", "image"},
        {"bmp", "image"},    {"webp", "image"},  {"avif", "image"},  {"woff", "font"},   {"woff2", "font"},
        {"ttf", "font"},     {"otf", "font"},    {"eot", "font"},    {"mp4", "media"},   {"mp3", "media"},
        {"ogg", "media"},    {"wav", "media"},   {"webm", "media"},
    };
    for (const auto& [extension, kind] : table) {
        if (ext == extension) return kind;
    }
    return "other";
}

// Where the last character of `bytes` starts, when one of its last four bytes starts a character;
// 0 otherwise. Cut there, UTF-8 text splits into two parts that are each valid if the whole is.
std::size_t last_character_start(std::string_view bytes) {
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) != 0x80) return bytes.size() - back;
    }
    return 0;
}

// A copy in fresh allocations, its bodies' texts deflated where that makes them smaller.
RecentRequest resting_form(const RequestDetail& record) {
    auto copy = std::make_shared<RequestDetail>(record);
    RecentRequest out;
    pack_body_text(copy->request_body.text, out.packed_request);
    pack_body_text(copy->response_body.text, out.packed_response);
    out.bytes = held_bytes(*copy) + out.packed_request.size() + out.packed_response.size();
    out.record = std::move(copy);
    out.resting = true;
    return out;
}

// Pages and API answers time the site; assets, files and upgrades don't. A route answered without
// a type of its own (plain text, or no content type, as many small app servers answer) is timed too.
bool timed_request(const RequestDetail& record) {
    if (record.status == 502) return false;
    if (record.resource_kind == "document" || record.resource_kind == "fetch") return true;
    if (record.resource_kind != "other") return false;
    std::string_view path(record.uri);
    path = path.substr(0, path.find_first_of("?#"));
    return path.substr(path.rfind('/') + 1).find('.') == std::string_view::npos;
}

double ms_since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

} // namespace

bool recorder_enabled(const RequestRecorder& recorder) { return recorder.enabled.load(std::memory_order_relaxed); }

void hand_request_record(RequestRecorder& recorder, RequestDetail record) {
    if (!recorder_enabled(recorder)) return;
    record.resource_kind = request_resource_kind(record);
    const bool keep = timed_request(record);
    traffic::record_request(*recorder.traffic, record.site, record.started_at_ms, record.status, record.duration_ms,
                            keep);
    // The minute's counts outlive the burst; the record only as long as newer ones leave it.
    AllocateFrom apart(ThreadPages::apart);
    // Every request of every connection comes through here: each lock is held only to move a
    // pointer in or out, and the oldest record is freed after it is let go.
    auto kept = std::make_shared<const RequestDetail>(std::move(record));
    const std::size_t kept_bytes = held_bytes(*kept);
    std::vector<RecentRequest> pushed_out;
    {
        std::lock_guard lock(recorder.recent_lock);
        auto found = recorder.recent.find(kept->site);
        if (found == recorder.recent.end()) found = recorder.recent.try_emplace(kept->site).first;
        auto& queue = found->second;
        auto drop_oldest = [&](std::deque<RecentRequest>& from) {
            recorder.recent_bytes -= from.front().bytes;
            pushed_out.push_back(std::move(from.front()));
            from.pop_front();
        };
        if (queue.size() >= recent_per_site) drop_oldest(queue);
        queue.push_back(RecentRequest{kept, {}, {}, false, kept_bytes});
        recorder.recent_bytes += kept_bytes;
        // Past the byte cap the site's own oldest go first, then the other sites' in turn; the
        // newest record always stays.
        while (recorder.recent_bytes > recent_byte_cap && queue.size() > 1) drop_oldest(queue);
        for (auto other = recorder.recent.begin(); recorder.recent_bytes > recent_byte_cap && other != recorder.recent.end();) {
            if (&other->second == &queue || other->second.empty()) {
                ++other;
                continue;
            }
            drop_oldest(other->second);
        }
    }
    // Only tunnel requests reach the share counter: the summary is built for them alone.
    std::optional<RequestSummary> shared;
    if (kept->via == Via::tunnel) shared = request_summary_of(*kept);
    recorder.detail_channel.send(std::move(kept));
    if (shared) recorder.tunnel_channel.send(std::move(*shared));
}

std::optional<RequestDetail> find_recent_request(const RequestRecorder& recorder, std::uint64_t id) {
    std::optional<RecentRequest> found;
    {
        std::lock_guard lock(recorder.recent_lock);
        for (const auto& [site, queue] : recorder.recent) {
            auto at = std::ranges::find_if(queue, [&](const RecentRequest& kept) { return kept.record->id == id; });
            if (at == queue.end()) continue;
            found = *at;
            break;
        }
    }
    if (!found) return std::nullopt;
    RequestDetail out = *found->record;
    unpack_body_text(found->packed_request, out.request_body.text);
    unpack_body_text(found->packed_response, out.response_body.text);
    return out;
}

void rest_recent_requests(RequestRecorder& recorder) {
    recorder.detail_channel.forget_read();
    std::vector<std::shared_ptr<const RequestDetail>> awake;
    {
        std::lock_guard lock(recorder.recent_lock);
        for (const auto& [site, queue] : recorder.recent) {
            for (const auto& kept : queue) {
                if (!kept.resting) awake.push_back(kept.record);
            }
        }
    }
    if (awake.empty()) return;
    // Made outside the lock: the proxy's threads take it for every request.
    std::unordered_map<const RequestDetail*, RecentRequest> rested;
    rested.reserve(awake.size());
    for (const auto& record : awake) rested.emplace(record.get(), resting_form(*record));
    // The queues are made again too: their blocks came from the proxy's threads.
    std::vector<std::deque<RecentRequest>> replaced;
    replaced.reserve(recorder.recent.size());
    std::lock_guard lock(recorder.recent_lock);
    for (auto& [site, queue] : recorder.recent) {
        std::deque<RecentRequest> fresh;
        for (auto& kept : queue) {
            auto found = rested.find(kept.record.get());
            if (kept.resting || found == rested.end()) {
                fresh.push_back(kept);
                continue;
            }
            recorder.recent_bytes -= kept.bytes;
            recorder.recent_bytes += found->second.bytes;
            fresh.push_back(std::move(found->second));
        }
        replaced.push_back(std::exchange(queue, std::move(fresh)));
    }
}

void clear_recent_requests(RequestRecorder& recorder, const std::optional<std::string>& site) {
    std::map<std::string, std::deque<RecentRequest>, std::less<>> gone;
    std::lock_guard lock(recorder.recent_lock);
    for (auto it = recorder.recent.begin(); it != recorder.recent.end();) {
        if (site && it->first != *site) {
            ++it;
            continue;
        }
        for (const auto& kept : it->second) recorder.recent_bytes -= kept.bytes;
        gone.insert(recorder.recent.extract(it++));
    }
}

std::size_t held_bytes(const RequestDetail& record) {
    std::size_t n = sizeof(RequestDetail) + record.site.size() + record.method.size() + record.uri.size() +
                    record.scheme.size() + record.client_ip.size();
    for (const auto* headers : {&record.request_headers, &record.response_headers}) {
        for (const auto& [name, value] : *headers) n += sizeof(headers->front()) + name.size() + value.size();
    }
    for (const auto* body : {&record.request_body, &record.response_body}) n += body->text ? body->text->size() : 0;
    return n;
}

std::string request_resource_kind(const RequestDetail& record) {
    if (!record.resource_kind.empty()) return record.resource_kind;
    if (record.status == 101) return "websocket";
    std::string held;
    if (auto* upgrade = first_header(record.request_headers, "upgrade");
        upgrade && lowered(*upgrade, held).find("websocket") != std::string_view::npos) {
        return "websocket";
    }
    if (auto* dest = first_header(record.request_headers, "sec-fetch-dest")) {
        if (auto kind = kind_by_dest(lowered(*dest, held)); !kind.empty()) return std::string(kind);
    }
    for (std::string_view name : {"x-requested-with", "x-inertia", "x-livewire"}) {
        if (first_header(record.request_headers, name)) return "fetch";
    }
    if (auto* type = first_header(record.response_headers, "content-type")) {
        if (auto kind = kind_by_type(lowered(*type, held)); !kind.empty()) return std::string(kind);
    }
    return std::string(kind_by_extension(record.uri));
}

RequestSummary request_summary_of(const RequestDetail& record) {
    return RequestSummary{record.id,     record.site,        record.started_at_ms, record.method,
                          record.uri,    record.status,      record.duration_ms,   record.via,
                          request_resource_kind(record)};
}

HeaderList header_list(const http::fields& headers) {
    HeaderList out;
    out.reserve(static_cast<std::size_t>(std::distance(headers.begin(), headers.end())));
    for (const auto& field : headers) out.emplace_back(ascii_lower(field.name_string()), utf8_lossy(field.value()));
    return out;
}

CapturedBody captured_body(std::string_view bytes, std::uint64_t size) {
    bytes = bytes.substr(0, captured_text_limit);
    CapturedBody out;
    out.size = size;
    out.truncated = size > bytes.size();
    if (!bytes.empty() && is_utf8(bytes)) out.text = std::string(bytes);
    return out;
}

RecordedBody::RecordedBody(std::unique_ptr<BodySource> inner) : inner_(std::move(inner)) { limit = inner_->limit; }

asio::awaitable<Result<std::string_view>> RecordedBody::read(std::size_t max) {
    inner_->limit = limit;
    auto piece = co_await inner_->read(max);
    if (piece) {
        size_ += piece->size();
        auto room = captured_text_limit - std::min(captured_text_limit, prefix_.size());
        AllocateFrom apart(ThreadPages::apart);
        prefix_.append(piece->substr(0, room));
    }
    co_return piece;
}

std::optional<std::uint64_t> RecordedBody::declared_length() const { return inner_->declared_length(); }

// A body the site never read whole still has the length it declared.
CapturedBody RecordedBody::captured() const {
    return captured_body(prefix_, std::max<std::uint64_t>(size_, inner_->declared_length().value_or(0)));
}

RecordTap::RecordTap(AnswerSink& next, std::shared_ptr<RequestRecorder> recorder, RequestDetail record,
                             Clock::time_point entered, const RecordedBody* request_body)
    : SinkFilter(next),
      recorder_(std::move(recorder)),
      record_(std::move(record)),
      entered_(entered),
      request_body_(request_body) {}

RecordTap::~RecordTap() {
    if (head_sent_) hand_over();
}

void RecordTap::mark_dispatch() {
    dispatched_ = Clock::now();
    record_.upstream_offset_ms = std::chrono::duration<double, std::milli>(*dispatched_ - entered_).count();
}

asio::awaitable<Status> RecordTap::head(AnswerHead head) {
    record_.status = static_cast<std::uint16_t>(head.status);
    {
        AllocateFrom apart(ThreadPages::apart);
        record_.response_headers = header_list(head.headers);
    }
    record_.duration_ms = ms_since(entered_);
    if (dispatched_) record_.upstream_ms = ms_since(*dispatched_);
    // Read from the record's list, whose names are in lower case: the head's own look-up
    // compares each name without case.
    if (auto* length = first_header(record_.response_headers, "content-length"); length && is_visible_ascii(*length)) {
        declared_ = parse_decimal(*length);
    }
    auto* type = first_header(record_.response_headers, "content-type");
    const bool event_stream = type && type->starts_with("text/event-stream");
    auto sent = co_await SinkFilter::head(std::move(head));
    if (event_stream) {
        capture_ = false;
        hand_over();
    }
    co_return sent;
}

void RecordTap::capture(std::string_view piece) {
    if (!capture_) return;
    AllocateFrom apart(ThreadPages::apart);
    counted_ += piece.size();
    // Taken a few KB at a time: a body that can't be text (an image, an archive) shows it in its
    // first bytes, and is only counted from there on rather than copied whole first.
    constexpr std::size_t step = 4096;
    while (text_ && !piece.empty() && prefix_.size() < captured_text_limit) {
        const auto room = captured_text_limit - prefix_.size();
        const auto taken = piece.substr(0, std::min(step, room));
        piece.remove_prefix(taken.size());
        // The first bytes are judged where they are: a body that can't be text costs no copy.
        if (prefix_.empty()) {
            const std::size_t whole = last_character_start(taken);
            if (!is_utf8(taken.substr(0, whole))) {
                text_ = false;
                break;
            }
            // A body of a known length is kept in one allocation, not copied again at each doubling.
            if (declared_) prefix_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared_, captured_text_limit)));
            prefix_.append(taken);
            judged_ = whole;
            continue;
        }
        prefix_.append(taken);
        const std::size_t cut = last_character_start(prefix_);
        if (cut <= judged_) continue;
        if (is_utf8(std::string_view(prefix_).substr(judged_, cut - judged_))) {
            judged_ = cut;
        } else {
            text_ = false;
            std::string().swap(prefix_);
        }
    }
}

asio::awaitable<Status> RecordTap::write(std::string_view piece) {
    capture(piece);
    co_return co_await SinkFilter::write(piece);
}

asio::awaitable<Status> RecordTap::write_file(const FileBody& file) {
    record_.from_file = true;
    if (!file.bytes.empty() || file.fd < 0) {
        capture(file.bytes);
    } else if (capture_) {
        // Only what the record can keep is read: the prefix while it may still be text.
        std::string piece;
        std::uint64_t at = 0;
        while (at < file.length && text_ && prefix_.size() < captured_text_limit) {
            piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.length - at, 64 * 1024)));
            const ssize_t got = ::pread(file.fd, piece.data(), piece.size(), static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            piece.resize(static_cast<std::size_t>(got));
            capture(piece);
            at += static_cast<std::uint64_t>(got);
        }
        counted_ += file.length - at;
    }
    co_return co_await pass_file(file);
}

asio::awaitable<Status> RecordTap::end() {
    auto ended = co_await SinkFilter::end();
    hand_over();
    co_return ended;
}

void RecordTap::hand_over() {
    if (handed_) return;
    handed_ = true;
    if (request_body_) {
        AllocateFrom apart(ThreadPages::apart);
        record_.request_body = request_body_->captured();
    }
    if (capture_ && text_) {
        // Only the last character's bytes are still to judge; the prefix moves into the record.
        const auto size = declared_.value_or(counted_);
        CapturedBody body{std::nullopt, size, size > prefix_.size()};
        if (!prefix_.empty() && is_utf8(std::string_view(prefix_).substr(judged_))) body.text = std::move(prefix_);
        record_.response_body = std::move(body);
    } else if (capture_) {
        const auto size = declared_.value_or(counted_);
        record_.response_body = CapturedBody{std::nullopt, size, size > std::min<std::uint64_t>(counted_, captured_text_limit)};
    } else {
        record_.response_body = CapturedBody{std::nullopt, declared_.value_or(0), declared_.value_or(0) != 0};
    }
    hand_request_record(*recorder_, std::move(record_));
}

} // namespace wyvel::proxy
