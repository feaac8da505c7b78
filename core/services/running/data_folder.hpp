#pragma once
// A service's data folder before its process first starts: made, and for the SQL databases
// holding a cluster from the database's own set-up program. A marker file makes later starts
// skip the work; Redis also gets a config file that is the user's once written.

#include "core/base/result.hpp"
#include "core/services/running/command_lines.hpp"
#include "core/services/service_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string_view>

namespace wyvel::services {

// Holds the version text of the first start that completed.
inline constexpr std::string_view initialized_marker = ".wyvel-initialized";

// Prepares the folder unless its marker is there. `program` is the kind's main program in its
// install folder; the set-up programs sit beside it. The caller holds the data folder's lock.
// The error's message is the sentence the user sees.
boost::asio::awaitable<Status> prepare_data_folder(Service service, std::filesystem::path data_folder,
                                                   std::filesystem::path program, ServerHost host);

} // namespace wyvel::services
