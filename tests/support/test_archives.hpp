#pragma once
// Test support: small zip, tar.gz and tar.xz archives with chosen entries, hostile ones included.
// `write_test_archive` uses libarchive; `write_python_archive` uses python3's zipfile and tarfile,
// an oracle independent of our own unpacking library.

#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::testing {

enum class ArchiveFormat { zip, tar_gz, tar_xz };
enum class EntryType { file, folder, symlink };

struct TestEntry {
    std::string name;
    std::string content; // a file's bytes, or a link's target
    EntryType type = EntryType::file;
    unsigned mode = 0644;
};

void write_test_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<TestEntry>& entries);
// zip or tar_gz only; names are written exactly as given ("../evil" included).
void write_python_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<TestEntry>& entries);

} // namespace wyvel::testing
