#pragma once
// The one composer.phar the daemon keeps in <data>/bin, fetched the first time it is needed from
// Composer's download server and checked against the digest published beside it. An existing
// file is used as it is and never updated.

#include "core/downloads/install_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>

namespace wyvel::runtimes {

namespace asio = boost::asio;

// The latest stable composer.phar on the server at `origin` (scheme and host).
std::string composer_download_url(std::string_view origin);

// composer.phar in `bin`, downloaded from `origin` first when it isn't a file there. One download
// per folder at a time: a second caller waits and then finds the file.
asio::awaitable<downloads::InstallResult<std::filesystem::path>> install_composer(std::filesystem::path bin,
                                                                                  std::string origin);

} // namespace wyvel::runtimes
