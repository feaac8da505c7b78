#include "core/calls/import/curl_import.hpp"
#include "core/calls/import/importers.hpp"

#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>

namespace wyvel::call_import {
namespace {

std::string preview(const Importing& imported) {
    if (!imported) return "refused: " + imported.error();
    return nlohmann::json(codec::encode_json(*imported)).dump();
}

TEST(CallImport, CurlFormBody) {
    auto got = import_calls_document("curl", "curl -d a=1 -d b=2 host/api");
    EXPECT_EQ(preview(got),
              R"({"calls":[{"folder":null,"name":"POST /api","request":{"body":{"fields":[{"name":"a","value":"1"},{"name":"b","value":"2"}],"kind":"form"},"method":"POST","url":"http://host/api"}}],"environments":[],"folders":[],"warnings":[]})");
}

} // namespace
} // namespace wyvel::call_import
