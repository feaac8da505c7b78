// Notes through the daemon's API against its own database: writing, reading, search as a user types
// it, and pictures kept by the kind their first bytes show.
#include "tests/support/test_daemon.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/base/text/base64.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// 2x2 black pictures.
const std::string png_b64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAACXBIWXMAAAPoAAAD6AG1e1JrAAAAC0lEQVQImWNgQAYAAA4AAbGa6gYAAAAASUVO"
    "RK5CYII=";
// Unlike the PNG text, this one contains both + and /, which the URL-safe case further down needs
// in order to have something to replace.
const std::string jpeg_b64 =
    "/9j/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8a"
    "Gi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2P/wAARCAACAAIDASIAAhEBAxEB/8QAHwAAAQUB"
    "AQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkK"
    "FhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5"
    "usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQD"
    "BAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpj"
    "ZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3"
    "+Pn6/9oADAMBAAIRAxEAPwDz+iiigD//2Q==";

// Percent-encodes all but letters, digits, dash, underscore and dot, one byte at a time: "#work"
// becomes %23work and a space %20, so & or % in a search can't be taken for query syntax.
std::string query_escape(std::string_view text) {
    std::string out;
    // The bytes are read as unsigned because std::isalnum is undefined for negative values, which
    // the bytes of non-ASCII text would be where char is signed.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

class Notes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon.healthy()); }

    // The body is parsed after a 200 alone, since a failure's text may not be JSON. Otherwise the
    // failure is recorded and a null value returned, so the test goes on.
    json ok(const std::string& method, const std::string& path, const std::string& body = "") {
        auto a = daemon.call(method, path, body);
        EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
        return a.status == 200 ? json::parse(a.body) : json();
    }
    std::string refusal(const std::string& method, const std::string& path, const std::string& body, int status) {
        auto a = daemon.call(method, path, body);
        EXPECT_EQ(a.status, status) << method << " " << path << ": " << a.body;
        // Parsing without exceptions gives a discarded value for plain text, which is not an
        // object. So {"error":"x"} yields x, and a plain-text refusal comes back whole.
        auto parsed = json::parse(a.body, nullptr, false);
        return parsed.is_object() && parsed.contains("error") ? parsed["error"].get<std::string>() : a.body;
    }
    // Gives the titles in the daemon's order. Tests compare the whole list, so an extra match
    // fails as much as a missing one.
    std::vector<std::string> found(const std::string& q) {
        std::vector<std::string> titles;
        for (const auto& item : ok("GET", "/v1/notes?q=" + query_escape(q))) titles.push_back(item["title"]);
        return titles;
    }
    json upload(const std::string& b64) { return ok("POST", "/v1/notes/images", json{{"data", b64}}.dump()); }

    TestDaemon daemon;
    wyvel::testing::TempFolder work;
};

TEST_F(Notes, WrittenLinkedFoundAndDeleted) {
    auto plan = ok("POST", "/v1/notes", R"({"title": " Launch Plan\n", "body": "#Work Rock AND roll. See [[Budget]].", "by": "You"})");
    const std::string plan_id = plan["id"];
    EXPECT_EQ(plan_id.size(), 16u);
    // The title was sent with a space before it and a line break after it. Both are trimmed off,
    // although a line break inside a title is refused.
    EXPECT_EQ(plan["title"], "Launch Plan");
    EXPECT_EQ(plan["by"], "You");
    EXPECT_EQ(plan["tags"], json::array({"work"}));
    // No note called Budget exists yet, so the link is listed without an id. Once Budget is
    // written, reading the same note again gives the link its id, with no change to the note
    // itself.
    EXPECT_FALSE(plan["links"][0].contains("id"));
    EXPECT_FALSE(plan.contains("site"));
    EXPECT_FALSE(plan.contains("linksUpdated"));

    // The link names its target in lowercase and shows other text after the bar. It must still
    // resolve to "Launch Plan" and appear among that note's backlinks.
    auto budget = ok("POST", "/v1/notes", R"({"title": "Budget", "body": "she said \"hi\" about the [[launch plan|plan]]"})");
    EXPECT_EQ(ok("GET", "/v1/notes/" + plan_id)["links"][0]["id"], budget["id"]);
    EXPECT_EQ(ok("GET", "/v1/notes/" + plan_id)["backlinks"][0]["title"], "Budget");

    // Quotes and search operators a user types are words, never query syntax.
    EXPECT_EQ(found("AND roll"), std::vector<std::string>{"Launch Plan"});
    EXPECT_EQ(found("\"hi\""), std::vector<std::string>{"Budget"});
    // These are fragments that could break a search if passed on as syntax: open quotes,
    // operators, a column filter. What they find is not compared; ok() asks that each is answered
    // with a 200.
    for (auto typed : {"roll\" OR \"x", "NEAR(rock", "title:*", "\"unclosed", "-rock", "*", "rock')--"})
        ok("GET", "/v1/notes?q=" + query_escape(typed));
    EXPECT_EQ(found("ock"), std::vector<std::string>{"Launch Plan"});  // inside a word: by substring
    EXPECT_EQ(ok("GET", "/v1/notes?q=%23work")[0]["title"], "Launch Plan");
    // Sort names are case-sensitive: "title" is on offer, "Title" is refused.
    EXPECT_EQ(refusal("GET", "/v1/notes?sort=Title", "", 400),
              "Sort notes by updated, created, title or relevance, not Title.");
    EXPECT_EQ(ok("GET", "/v1/notes/tags"), json::parse(R"([{"tag": "work", "count": 1}])"));

    // A new title follows into the links of the other note.
    auto retitled = ok("POST", "/v1/notes/" + plan_id, R"({"title": "Go-Live Plan", "by": "Claude Code"})");
    // One other note linked here, so one was rewritten. In its body the target becomes the new
    // title while the text after the bar stays as written.
    EXPECT_EQ(retitled["linksUpdated"], 1);
    EXPECT_EQ(retitled["changedBy"], "Claude Code");
    EXPECT_EQ(ok("GET", "/v1/notes/" + budget["id"].get<std::string>())["body"],
              "she said \"hi\" about the [[Go-Live Plan|plan]]");

    EXPECT_EQ(refusal("POST", "/v1/notes", R"({"title": "A|B"})", 400),
              "A note's title can't contain |, [[, ]] or a line break, because links between notes use them. Take "
              "them out of the title.");
    // A NUL would be kept and cut the title short wherever it is shown.
    const std::string nul = "A note's title can't contain a NUL character. Take it out of the title.";
    // Inside the raw string this is a JSON escape, so the NUL appears once the body is parsed. The
    // next line sends a title of nothing but a NUL, which must get the same message.
    EXPECT_EQ(refusal("POST", "/v1/notes", R"({"title": "Plan\u0000B"})", 400), nul);
    EXPECT_EQ(refusal("POST", "/v1/notes/" + plan_id, R"({"title": "\u0000"})", 400), nul);
    EXPECT_EQ(refusal("POST", "/v1/notes", R"({"title": "x", "site": "nowhere.test"})", 404),
              "There's no site called nowhere");
    // Linking a site needs a folder to point at, so one is made first.
    wyvel::testing::write_file(work.path() / "shop" / "index.html", "shop");
    ASSERT_EQ(daemon.call("POST", "/v1/link", json{{"name", "shop"}, {"path", (work.path() / "shop").string()}}.dump()).status,
              200);
    // The site is given with spaces and its .test ending, and is kept as the bare name. The filter
    // on the next line accepts the ending too.
    EXPECT_EQ(ok("POST", "/v1/notes", R"({"title": "Shop note", "site": " shop.test "})")["site"], "shop");
    EXPECT_EQ(ok("GET", "/v1/notes?site=shop.test").size(), 1u);
    // One character past the limit of 200, sent along with a new body. The read that follows finds
    // the old body, so a refused change is dropped as a whole and not applied in part.
    EXPECT_EQ(refusal("POST", "/v1/notes/" + plan_id, R"({"title": ")" + std::string(201, 'x') + R"(", "body": "gone"})", 400),
              "A note's title is at most 200 characters.");
    EXPECT_EQ(ok("GET", "/v1/notes/" + plan_id)["body"], "#Work Rock AND roll. See [[Budget]].");

    EXPECT_EQ(ok("DELETE", "/v1/notes/" + plan_id), json::parse(R"({"ok": true})"));
    EXPECT_EQ(refusal("DELETE", "/v1/notes/" + plan_id, "", 404), "There's no note " + plan_id);
    // Three notes were written, the plan, the budget and the shop note, and one was deleted.
    EXPECT_EQ(ok("GET", "/v1/notes/titles").size(), 2u);
}

// A new note's text may be left out but is not null; a change's array form may leave off only its author.
TEST_F(Notes, BodiesAreReadByTheirMembersRules) {
    // The column is where the offending value ends: the null takes up characters 27 to 30 of this
    // body.
    EXPECT_EQ(refusal("POST", "/v1/notes", R"({"title": "Plan", "body": null})", 422),
              "Failed to deserialize the JSON body into the target type: body: invalid type: null, expected a string at line 1 "
              "column 30");
    // A body may also be an array whose values are taken by position. Here just the title is
    // given, and the text defaults to an empty string.
    auto plan = ok("POST", "/v1/notes", R"(["Plan"])");
    EXPECT_EQ(plan["body"], "");
    const std::string id = plan["id"];
    // Five of the six values are given, with the last left off. The null in the title's place
    // means no change.
    EXPECT_EQ(ok("POST", "/v1/notes/" + id, R"([null, "#Work text", null, true, null])")["body"], "#Work text");
    // With four values a second member is missing, which is refused. Column 23 is the closing
    // bracket, where the array turns out to be too short.
    EXPECT_EQ(refusal("POST", "/v1/notes/" + id, R"([null, "x", null, true])", 422),
              "Failed to deserialize the JSON body into the target type: invalid length 4, expected struct NotePatch with 6 "
              "elements at line 1 column 23");
    // The tag comes from the text of the accepted change, so finding it also shows that the
    // refused one didn't replace that text.
    EXPECT_EQ(ok("GET", "/v1/notes?tag=work").size(), 1u);
    EXPECT_EQ(refusal("GET", "/v1/notes?tag=a&tag=b", "", 400), "Failed to deserialize query string: duplicate field `tag`");
    // Repeating a parameter is refused even when both values are the same.
    EXPECT_EQ(refusal("GET", "/v1/notes/tags?site=a&site=a", "", 400), "Failed to deserialize query string: duplicate field `site`");
    // Query pairs are read as forms are: a "%" without two hex digits stays as it is, and bytes that
    // aren't UTF-8 become U+FFFD, as a hand-typed search for "100%" would send them.
    EXPECT_EQ(ok("GET", "/v1/notes?x=100%&tag=work").size(), 1u);
    EXPECT_EQ(ok("GET", "/v1/notes?tag=%zz%FF").size(), 0u);
    // %6B is the letter k, so this asks for the tag work.
    EXPECT_EQ(ok("GET", "/v1/notes?tag=wor%6B").size(), 1u);
    // An encoded NUL has two proper hex digits and is still refused, where the malformed %zz above
    // is kept as text.
    EXPECT_EQ(refusal("GET", "/v1/notes?tag=a%00b", "", 400), "Failed to deserialize query string: invalid percent-encoding");
}

// Whether the daemon's process has the picture library mapped.
bool maps_picture_library(int pid) {
    // On Linux this file lists the files mapped into a process, one mapping to a line. If it can't
    // be opened the loop doesn't run and the answer is false.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libvips.so") != std::string::npos) return true;
    return false;
}

// The picture library comes with the first avatar, not with every start; a note's picture, kept
// as it was pasted, doesn't need it.
TEST_F(Notes, AnAvatarLoadsThePictureLibraryWhereNotesDoNot) {
    // Reads the state and stores a picture before looking at the mappings, so the check that
    // follows covers start, state and notes together.
    ASSERT_TRUE(json::parse(daemon.call("GET", "/v1/state").body).contains("pairSettings"));
    EXPECT_EQ(upload(jpeg_b64)["mime"], "image/jpeg");
    EXPECT_FALSE(maps_picture_library(daemon.process().pid()));
    auto avatar = daemon.call("POST", "/v1/pair/avatar", json{{"data", png_b64}}.dump());
    ASSERT_EQ(avatar.status, 200) << avatar.body;
    // A PNG went in and a JPEG comes out, so the avatar was converted, which is the work that
    // needs the library. The text /9j/ is base64 for the bytes FF D8 FF.
    EXPECT_TRUE(json::parse(avatar.body)["avatar"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
    EXPECT_TRUE(maps_picture_library(daemon.process().pid()));
}

// A picture's kind is told by its first bytes alone, and its size is checked after decoding.
TEST_F(Notes, PicturesAreTakenByTheirLeadingBytesUpToTenMegabytes) {
    const std::pair<std::string, std::string> kinds[] = {
        {"/9j/", "image/jpeg"},                          // FF D8 FF
        {"R0lGODdh", "image/gif"},                       // GIF87a
        {"UklGRgAAAABXRUJQ", "image/webp"},              // RIFF, four bytes, WEBP
        {"iVBORw0KGgpub3QgYSBwaWN0dXJl", "image/png"},   // the signature before other bytes
    };
    // The samples hold little or nothing beyond a signature, so an upload that tried to decode the
    // picture would fail here.
    for (const auto& [data, mime] : kinds) EXPECT_EQ(upload(data)["mime"], mime) << data;

    // Builds a body of the given size with a JPEG signature and sends it from a file, because
    // megabytes of base64 don't fit in a command-line argument. The -w option adds a line break
    // and the status after the response, so one string holds both.
    auto post = [&](std::size_t size) {
        std::string bytes(size, '\0');
        bytes.replace(0, 3, "\xFF\xD8\xFF");
        const auto file = work.path() / "body.json";
        testing::write_file(file, json{{"data", base64_encode(bytes)}}.dump());
        const auto run = daemon.curl({"-s", "-o", "-", "-w", "\n%{http_code}", "-H", "content-type: application/json",
                                      "--data-binary", "@" + file.string(), "http://wyveld/v1/notes/images"});
        return run.out;
    };
    // Ten times 1,048,576 bytes, the largest size that is accepted.
    const auto largest = post(10'485'760);
    EXPECT_TRUE(largest.ends_with("\n200")) << largest.substr(0, 200);
    // One byte more. Both sizes encode to 13,981,016 characters of base64 and differ just in their
    // padding, so the length of the text can't tell them apart and the decoded size must be what
    // is checked.
    EXPECT_EQ(post(10'485'761), "{\"error\":\"A picture in a note can be at most 10 MB.\"}\n413");
}

TEST_F(Notes, PicturesAreKeptByTheirBytes) {
    // Whitespace around the base64 is trimmed, while a line break inside it is one of the faults
    // listed below.
    auto png = upload(" " + png_b64 + "\n");
    const std::string name = png["name"];
    EXPECT_TRUE(name.ends_with(".png"));
    EXPECT_EQ(png["mime"], "image/png");
    EXPECT_EQ(png["markdown"], "![](wyvel-image:" + name + ")");
    EXPECT_EQ(upload(png_b64)["name"], name);  // the same bytes, the same file
    EXPECT_EQ(upload(jpeg_b64)["mime"], "image/jpeg");

    auto back = ok("GET", "/v1/notes/images/" + name);
    // The same base64 comes back, so the picture was stored byte for byte and not encoded anew.
    EXPECT_EQ(back["data"], png_b64);
    EXPECT_EQ(back["mime"], "image/png");

    auto note = ok("POST", "/v1/notes", json{{"title", "Shot"}, {"body", png["markdown"]}}.dump());
    // The note's list of pictures is worked out from the markdown in its body; the request has no
    // member for it.
    EXPECT_EQ(note["images"][0]["name"], name);

    // A text file, and a bitmap whose kind notes don't keep.
    const std::string kinds = "Notes keep PNG, JPEG, GIF and WebP pictures. Save it as one of those and add it again.";
    EXPECT_EQ(refusal("POST", "/v1/notes/images", json{{"data", "aGVsbG8gd29ybGQ="}}.dump(), 400), kinds);
    EXPECT_EQ(refusal("POST", "/v1/notes/images", json{{"data", "Qk02AAAA"}}.dump(), 400), kinds);
    // What a browser's data address or a copied link holds, refused with what to send instead.
    std::string url_safe = jpeg_b64, unpadded = "Zm8", percent = png_b64;
    std::ranges::replace(url_safe, '/', '_');
    std::ranges::replace(url_safe, '+', '-');
    // Encodes the closing = as it would stand in a link.
    percent.replace(percent.find('='), 1, "%3D");
    // Each input must get the advice that fits it, not a general decoding error. In the last one
    // Zm9v fills offsets 0 to 3, so the stray character is at 4. The data: prefix is recognized in
    // capitals too.
    const std::pair<std::string, std::string> faults[] = {
        {"data:image/png;base64," + png_b64, "that's a data: address; send only the base64 after its comma"},
        {"DATA:image/png;base64," + png_b64, "that's a data: address; send only the base64 after its comma"},
        {percent, "it's percent-encoded; send the base64 itself"},
        {url_safe, "it uses the URL-safe alphabet (- and _); send standard base64 with + and /"},
        {unpadded, "the closing = padding is missing"},
        {"Zm9v\nZm8=", "it has spaces or line breaks inside; send it as one line"},
        {"Zm9v!Zm8", "invalid character '!' at offset 4"},
    };
    for (const auto& [data, fault] : faults) {
        EXPECT_EQ(refusal("POST", "/v1/notes/images", json{{"data", data}}.dump(), 400),
                  "Send the picture as base64: " + fault)
            << data.substr(0, 30);
    }
    // A name with capital letters is malformed and gets a 400. The next one has the right form but
    // belongs to no picture, which is a 404.
    EXPECT_EQ(refusal("GET", "/v1/notes/images/" + std::string(64, 'A') + ".png", "", 400),
              std::string(64, 'A') + ".png isn't a note picture's name.");
    EXPECT_EQ(refusal("GET", "/v1/notes/images/" + std::string(64, '0') + ".png", "", 404),
              "There's no note picture " + std::string(64, '0') + ".png");
    // Counts the files on disk: one PNG and one JPEG. The second upload of the PNG added nothing,
    // and neither did the refused ones.
    EXPECT_EQ(std::distance(fs::directory_iterator(daemon.home() / "db" / "note-images"), fs::directory_iterator()), 2);
}

} // namespace
} // namespace wyvel::e2e
