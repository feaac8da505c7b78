#pragma once
// One build of Quenlo's signed builds list: a program rebuilt for one platform, as its files.

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::downloads {

struct BuildFile {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
};
BOOST_DESCRIBE_STRUCT(BuildFile, (), (url, sha256, size))

struct Build {
    std::string name;
    std::string version;
    std::string os;
    std::string arch;
    std::vector<BuildFile> files;
};
BOOST_DESCRIBE_STRUCT(Build, (), (name, version, os, arch, files))

// A build version's numbers before its first "+" ("3.5.2+pg17": 3, 5, 2), taken from the start while
// each part is a decimal number that fits; versions compare by these keys as vectors do.
std::vector<std::uint32_t> extension_version_key(std::string_view version);

} // namespace wyvel::downloads
