#pragma once
// The monitor's record of every exchange the proxy hands to a site, and the recorder that keeps
// the latest of each site, counts traffic per minute and publishes every record. Only a bounded
// prefix of each body is kept: bodies stream through, they are never held for the record.

#include "core/api/records/request_records.hpp"
#include "core/base/async/broadcast.hpp"
#include "core/proxy/exchange.hpp"
#include "core/traffic/site_traffic.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::proxy {

inline constexpr std::size_t captured_text_limit = 0x100000;
inline constexpr std::size_t recent_per_site = 500;
// What the recent records may hold in all: 500 pages of a few hundred KB each would otherwise
// keep hundreds of MB after a burst.
inline constexpr std::size_t recent_byte_cap = 24 * 1024 * 1024;

struct CapturedBody {
    std::optional<std::string> text;  // the first bytes, when they are valid UTF-8 and not empty
    std::uint64_t size = 0;
    bool truncated = false;
};

using api::Via;
using api::RequestSummary;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestDetail {
    std::uint64_t id = 0;
    std::string site;
    std::uint64_t started_at_ms = 0;
    std::string method;
    std::string uri;
    std::string scheme;
    std::uint16_t status = 0;
    double duration_ms = 0;
    double upstream_ms = 0;
    double upstream_offset_ms = 0;
    std::optional<std::uint64_t> page_id;
    Via via = Via::local;
    std::string client_ip;
    HeaderList request_headers;
    CapturedBody request_body;
    HeaderList response_headers;
    CapturedBody response_body;
    bool from_file = false;  // the proxy sent a file itself: no application ran for it
    // request_resource_kind's answer, told once as the record is handed over: the monitor and the
    // summaries ask it again of every record.
    std::string resource_kind;
};

// A kept record. Once it rests its bodies' texts are held here deflated, and the record's own
// are none: find_recent_request puts them back.
struct RecentRequest {
    std::shared_ptr<const RequestDetail> record;
    std::string packed_request;
    std::string packed_response;
    bool resting = false;
    // What it holds, worked out before the recent lock is taken: every proxy thread waits on it.
    std::size_t bytes = 0;
};

// One per daemon, shared by every request.
struct RequestRecorder {
    std::atomic<bool> enabled = true;
    // Requests that came through a share's tunnel, for its counts; local ones would wake its
    // counter on every request for nothing.
    Broadcast<RequestSummary> tunnel_channel{256};
    Broadcast<std::shared_ptr<const RequestDetail>> detail_channel{1024};
    // Subscribed with the recorder and taken by the monitor's feed, which starts only after the
    // proxy listens: the first requests after a start are in the monitor too.
    std::optional<Broadcast<std::shared_ptr<const RequestDetail>>::Receiver> monitor_feed{detail_channel.subscribe()};

    // The same records the detail channel carries: one copy for both.
    mutable std::mutex recent_lock;
    std::map<std::string, std::deque<RecentRequest>, std::less<>> recent;
    std::size_t recent_bytes = 0;
    // Shared with the engine, which reads it for the overview and saves it to the store.
    std::shared_ptr<traffic::TrafficTable> traffic = std::make_shared<traffic::TrafficTable>();
};

bool recorder_enabled(const RequestRecorder& recorder);
void hand_request_record(RequestRecorder& recorder, RequestDetail record);
std::optional<RequestDetail> find_recent_request(const RequestRecorder& recorder, std::uint64_t id);
// Once requests stop, the records kept become compact copies made on the calling thread with their
// bodies deflated, and the channel lets go of what its receivers read: after a burst the records
// are spread over the pages of every thread that made them, and would hold those pages.
void rest_recent_requests(RequestRecorder& recorder);
// Forgets the recent records of one site, or of all.
void clear_recent_requests(RequestRecorder& recorder, const std::optional<std::string>& site);
std::size_t held_bytes(const RequestDetail& record);

// "websocket", "document", "script", "style", "image", "font", "media", "fetch" or "other".
std::string request_resource_kind(const RequestDetail& record);
RequestSummary request_summary_of(const RequestDetail& record);

// Every header in order, values read as UTF-8 with invalid bytes replaced.
HeaderList header_list(const http::fields& headers);
// The record of `bytes`, the first bytes of a body of `size` bytes.
CapturedBody captured_body(std::string_view bytes, std::uint64_t size);

// A request body that keeps its first bytes for the record as they stream to the site.
class RecordedBody final : public BodySource {
public:
    explicit RecordedBody(std::unique_ptr<BodySource> inner);

    asio::awaitable<Result<std::string_view>> read(std::size_t max) override;
    std::optional<std::uint64_t> declared_length() const override;

    CapturedBody captured() const;

private:
    std::unique_ptr<BodySource> inner_;
    std::string prefix_;
    std::uint64_t size_ = 0;
};

// Builds the record of one exchange from the answer as it passes on to the client, and hands
// it to the recorder once the answer ends (or at its head for event streams, which may never end).
class RecordTap final : public SinkFilter {
public:
    using Clock = std::chrono::steady_clock;

    // `record` holds the request's side; `entered` is when the proxy took the request.
    RecordTap(AnswerSink& next, std::shared_ptr<RequestRecorder> recorder, RequestDetail record,
                  Clock::time_point entered, const RecordedBody* request_body);
    ~RecordTap() override;

    asio::awaitable<Status> head(AnswerHead head) override;
    asio::awaitable<Status> write(std::string_view piece) override;
    // Keeps what the record keeps of the file's bytes, and passes the file on whole.
    asio::awaitable<Status> write_file(const FileBody& file) override;
    asio::awaitable<Status> end() override;

    // The request is handed to what serves the site now; its answer's head ends the upstream time.
    void mark_dispatch();

private:
    void capture(std::string_view piece);
    void hand_over();

    std::shared_ptr<RequestRecorder> recorder_;
    RequestDetail record_;
    Clock::time_point entered_;
    std::optional<Clock::time_point> dispatched_;
    const RecordedBody* request_body_;
    std::optional<std::uint64_t> declared_;
    std::string prefix_;
    std::size_t judged_ = 0;     // the prefix up to here is whole characters of valid UTF-8
    bool text_ = true;           // false once the prefix can't be text: it is no longer kept
    std::uint64_t counted_ = 0;
    bool capture_ = true;
    bool handed_ = false;
};

} // namespace wyvel::proxy
