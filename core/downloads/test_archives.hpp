#pragma once
// Test support: writes small zip and tar.gz archives with chosen entries, hostile ones included.

#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::downloads::testing {

enum class ArchiveFormat { zip, tar_gz, tar_xz };
enum class EntryType { file, folder, symlink };

struct TestEntry {
    std::string name;
    std::string content; // a file's bytes, or a link's target
    EntryType type = EntryType::file;
    unsigned mode = 0644;
};

void write_test_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<TestEntry>& entries);

} // namespace wyvel::downloads::testing
