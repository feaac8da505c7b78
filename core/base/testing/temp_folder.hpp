#pragma once
// A private scratch folder for a test, removed with the object, and the file helpers tests share.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace wyvel::testing {

// A fresh 0700 folder under the system's temporary folder; throws when none can be made.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// A fixture whose test gets its own folder as `dir`.
class TempFolderTest : public ::testing::Test {
protected:
    TempFolder temp;
    const std::filesystem::path dir = temp.path();
};

// Writes `text` as the whole file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view text);
// The whole file; empty when it can't be read.
std::string read_file(const std::filesystem::path& path);
// The permission bits of the path itself (a link is not followed).
unsigned mode_of(const std::filesystem::path& path);

} // namespace wyvel::testing
