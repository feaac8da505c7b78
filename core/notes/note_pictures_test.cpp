/*
 * Checks that a picture's kind is told from its leading bytes and that files are named by content,
 * using a temporary folder and one small real PNG. The write test also covers saving twice and
 * reading a name that isn't there.
 */
#include "core/notes/note_pictures.hpp"

#include "core/base/text/base64.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wyvel::notes {
namespace {

// 2x2 black pictures.
const std::string png_b64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAACXBIWXMAAAPoAAAD6AG1e1JrAAAAC0lEQVQImWNgQAYAAA4AAbGa6gYAAAAASUVO"
    "RK5CYII=";

std::string png() { return *base64_decode_strict(png_b64); }

TEST(NotePictures, KindComesFromTheLeadingBytes) {
    struct Case {
        std::string bytes;
        std::string_view mime;  // empty: none
    };
    // Several rows stop one byte short of a full signature. The WEBP row passes its length of 12
    // because the literal holds zero bytes, which would otherwise end the string after RIFF.
    const Case cases[] = {
        {"\x89PNG\r\n\x1a", ""},
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"\xFF\xD8", ""},
        {"GIF87a", "image/gif"},
        {"GIF89", ""},
        {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
        {"BM6\0\0\0", ""},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", ""},
    };
    for (const auto& c : cases) {
        auto kind = sniff_note_image(c.bytes);
        EXPECT_EQ(kind ? kind->mime : std::string_view{}, c.mime) << c.bytes;
    }
}

TEST(NotePictures, FilesAreNamedByTheirContentAndWrittenOnce) {
    wyvel::testing::TempFolder tmp;
    auto bytes = png();
    const auto folder = tmp.path() / "db" / "note-images";
    auto name = write_note_image_file(folder, bytes, *sniff_note_image(bytes));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, note_image_file_name(bytes, *sniff_note_image(bytes)));
    // 64 hex digits and the four characters of ".png".
    EXPECT_EQ(name->size(), 64u + 4);
    auto again = write_note_image_file(folder, bytes, *sniff_note_image(bytes));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *name);
    EXPECT_EQ(*read_note_image_file(folder, *name), bytes);
    // The outer result succeeds and the optional inside it is empty.
    EXPECT_EQ(*read_note_image_file(folder, fmt::format("{}.png", std::string(64, '0'))), std::nullopt);
}

} // namespace
} // namespace wyvel::notes
