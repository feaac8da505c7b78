#pragma once
// Test support: stand-ins for PHP's and Xdebug's source archives, served the way their sites lay
// them out. PHP's configure makes the prefix's phpize and php-config; Xdebug's makefile makes
// modules/xdebug.so holding "module".

#include "tests/support/publisher.hpp"

#include <filesystem>
#include <string>

namespace wyvel::testing {

// The configure script of the stand-in Xdebug by default: it passes when given the prefix's php-config.
inline constexpr std::string_view xdebug_configure_ok =
    "#!/bin/sh\ncase \"$1\" in --with-php-config=*/bin/php-config) exit 0;; esac\nexit 1\n";

// Serves /distributions/php-<release>.tar.gz and /files/xdebug-<xdebug>.tgz, written under `dir`.
void serve_xdebug_sources(Publisher& publisher, const std::filesystem::path& dir, const std::string& release,
                          const std::string& xdebug, std::string_view xdebug_configure = xdebug_configure_ok);

} // namespace wyvel::testing
