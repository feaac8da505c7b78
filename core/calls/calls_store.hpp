#pragma once
// Every site's calls, folders and environments, held in memory behind one lock and written behind
// to the main store. Memory is the truth while the daemon runs; the tables are read once at start.
// Each write is posted while the lock is still held, so the tables see one record's changes in
// the order memory did.

#include "core/calls/call_records.hpp"
#include "core/store/store_handle.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace wyvel::calls {

struct CallExample {
    std::uint64_t n = 0;
    std::uint16_t status = 0;
    HeaderPairs headers;
    std::string body;
    std::uint64_t saved_ms = 0;
};
BOOST_DESCRIBE_STRUCT(CallExample, (), (n, status, headers, body, saved_ms))

struct NotFound {
    std::string kind;  // "call", "folder", "environment"
    std::string id;
};
// A sentence for the user.
struct Declined {
    std::string text;
};
using CallsError = std::variant<NotFound, Declined>;
std::string calls_error_text(const CallsError& error);

template <class T>
using CallsResult = std::expected<T, CallsError>;

struct CallsStore {
    std::optional<store::StoreHandle> store;  // none: nothing is written
    mutable std::mutex lock;
    std::unordered_map<std::string, CallView> calls;
    std::unordered_map<std::string, CallFolder> folders;
    std::unordered_map<std::string, CallEnvironment> environments;
    std::unordered_map<std::string, std::vector<CallExample>> examples;  // oldest first
    std::atomic<std::uint64_t> next_id = 1;
};

// The number after an id's first "-"; 0 for anything else.
std::uint64_t id_number(std::string_view id);

// Reads the tables on the database thread. A read that fails leaves the store without its
// handle, so this run never overwrites rows it couldn't read.
void load_calls(CallsStore& calls, std::optional<store::StoreHandle> store);

// Trimmed and cut to 80 characters; refused when nothing is left.
CallsResult<std::string> call_name(std::string_view name, std::string_view kind);

// A method of one word and a request whose JSON stays within 1 MiB.
CallsResult<void> check_call_request(const CallRequest& request);
std::string compact_request(const CallRequest& request);

CallsResult<CallView> lookup_call(const CallsStore& calls, std::string_view id);
CallsResult<CallFolder> find_call_folder(const CallsStore& calls, std::string_view id);
CallsResult<CallEnvironment> find_call_environment(const CallsStore& calls, std::string_view id);
SiteCalls collect_site_calls(const CallsStore& calls, std::string_view site);

CallsResult<CallView> save_call(CallsStore& calls, std::string_view site, std::optional<std::string> folder,
                                std::string_view name, CallRequest request);
CallsResult<CallView> update_call(CallsStore& calls, std::string_view id, api::calls::CallChange change);
CallsResult<CallView> remove_call(CallsStore& calls, std::string_view id);

CallsResult<CallFolder> save_call_folder(CallsStore& calls, std::string_view site, std::string_view name,
                                         std::optional<std::string> parent);
CallsResult<CallFolder> update_call_folder(CallsStore& calls, std::string_view id, api::calls::FolderChange change);
// The ids of the calls removed with the folder and its sub-folders.
CallsResult<std::vector<std::string>> remove_call_folder(CallsStore& calls, std::string_view id);

CallsResult<CallEnvironment> save_call_environment(CallsStore& calls, std::string_view site, std::string_view name,
                                                   std::vector<EnvVar> vars);
CallsResult<CallEnvironment> update_call_environment(CallsStore& calls, std::string_view id,
                                                     std::optional<std::string> name,
                                                     std::optional<std::vector<EnvVar>> vars);
CallsResult<CallEnvironment> remove_call_environment(CallsStore& calls, std::string_view id);

// Puts a collection read from the site's project folder in place of the site's: ids another site
// holds get new ones, the first 500 calls, 200 folders and 20 environments are kept.
SiteCalls replace_site_calls(CallsStore& calls, SiteCalls input);

void rename_site_calls(CallsStore& calls, std::string_view from, std::string_view to);
void forget_site_calls(CallsStore& calls, std::string_view site);

// Keeps an answer as the call's newest example; the five newest of a call stay. The number is
// taken from the table inside the insert, so it never repeats one kept before a restart.
CallsResult<CallExample> add_call_example(CallsStore& calls, std::string_view call, CallExample example);
// Highest number first; the tables' when there is a store.
CallsResult<std::vector<CallExample>> load_call_examples(const CallsStore& calls, std::string_view call);

} // namespace wyvel::calls
