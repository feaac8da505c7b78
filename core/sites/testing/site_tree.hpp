#pragma once
// A scratch folder in which the site tests lay out project folders.

#include "core/base/testing/temp_folder.hpp"

#include <filesystem>
#include <string>

namespace wyvel::sites::testing {

class SiteTree : public wyvel::testing::TempFolderTest {
protected:
    // Writes a file under `dir`, creating its folders.
    std::filesystem::path file(const std::filesystem::path& rel, const std::string& text = "") {
        auto path = dir / rel;
        wyvel::testing::write_file(path, text);
        return path;
    }
    std::filesystem::path folder(const std::filesystem::path& rel) {
        auto path = dir / rel;
        std::filesystem::create_directories(path);
        return path;
    }
};

} // namespace wyvel::sites::testing
