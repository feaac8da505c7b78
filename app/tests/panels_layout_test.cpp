#include "app/windows/panels_layout.hpp"

#include <gtest/gtest.h>

using namespace wyvel::app;

TEST(PanelsLayout, ReadsKeepsForeignMembersAndWritesTheFileForm) {
    EXPECT_EQ(layout_file_text(parse_panels_layout("{}")), "{\n  \"floating\": []\n}");
    auto layout = parse_panels_layout(R"({"zeta":1,"floating":[{"id":"a","path":"/logs","follow":false,"onTop":true,
        "rect":{"x":1,"y":2.5,"width":300,"height":200},"extra":true}],"main":{"x":0,"y":0,"width":1180,"height":760},
        "alpha":{"k":[1]}})");
    EXPECT_EQ(layout_file_text(layout),
              "{\n  \"floating\": [\n    {\n      \"id\": \"a\",\n      \"path\": \"/logs\",\n      \"rect\": {\n"
              "        \"x\": 1.0,\n        \"y\": 2.5,\n        \"width\": 300.0,\n        \"height\": 200.0\n      },\n"
              "      \"onTop\": true\n    }\n  ],\n  \"main\": {\n    \"x\": 0.0,\n    \"y\": 0.0,\n    \"width\": 1180.0,\n"
              "    \"height\": 760.0\n  },\n  \"alpha\": {\n    \"k\": [\n      1\n    ]\n  },\n  \"zeta\": 1\n}");
    EXPECT_EQ(parse_panels_layout(layout_file_text(layout)), layout);
}

TEST(PanelsLayout, OneDamagedPartLosesTheWholeFile) {
    for (const char* text : {R"({"floating":[{"id":"a"}],"v":1})", R"({"floating":[],"floating":[]})",
                             R"({"floating":[]} x)", R"({"main":{"x":1}})", "[", R"({"floating":{}})"})
        EXPECT_EQ(parse_panels_layout(text), PanelsLayout{}) << text;
}

TEST(PanelsLayout, MainWindowOnlyScreens) {
    for (auto [path, only] : std::initializer_list<std::pair<const char*, bool>>{
             {"/import?from=projects", true}, {"#/import", true}, {"import", true}, {"/import/x", true},
             {"/settings?section=import", false}, {"/imports", false}, {"/logs", false}})
        EXPECT_EQ(main_window_only(path), only) << path;
    auto layout = parse_panels_layout(R"({"floating":[{"id":"a","path":"/import"},{"id":"b","path":"/logs"}]})");
    ASSERT_EQ(layout.floating.size(), 1u);
    EXPECT_EQ(layout.floating[0].id, "b");
}

TEST(PanelsLayout, MergeKeepsValidFirstEntriesAndRecordedRects) {
    PanelsLayout current;
    current.main = Rect{5, 5, 900, 700};
    current.floating.push_back({"b", "/old", false, Rect{10, 20, 300, 400}, false});
    auto incoming = layout_from_value(nlohmann::json::parse(R"({"floating":[
        {"id":"a","path":"/import?from=projects"},{"id":"b","path":"/logs","rect":{"x":0,"y":0,"width":1,"height":1}},
        {"id":"b","path":"/x"},{"id":"","path":"/y"},{"id":"has space","path":"/y"},
        {"id":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","path":"/y"},
        {"id":"new_1","path":"/z","rect":{"x":7,"y":8,"width":9,"height":10}}],
        "main":{"x":99,"y":99,"width":99,"height":99},"sites":{"shop":1}})"));
    ASSERT_TRUE(incoming);
    auto merged = merge_panels_layout(current, *incoming);
    ASSERT_EQ(merged.floating.size(), 2u);
    EXPECT_EQ(merged.floating[0], (Floating{"b", "/logs", false, Rect{10, 20, 300, 400}, false}));
    EXPECT_EQ(merged.floating[1].rect, (Rect{7, 8, 9, 10}));
    EXPECT_EQ(merged.main, current.main);
    EXPECT_EQ(merged.rest.at("sites"), nlohmann::json::parse(R"({"shop":1})"));
    EXPECT_FALSE(layout_from_value(nlohmann::json::parse(R"({"floating":[{"id":1,"path":"/"}]})")));
}
