// The records live events and run answers carry: scratchpads and their run events, dumps, traces,
// executions and webhook deliveries.

#include "core/api/event.hpp"
#include "core/api/records/meeting_records.hpp"
#include "core/api/records/scratchpad_records.hpp"
#include "core/api/records/trace_records.hpp"
#include "core/api/records/webhook_records.hpp"
#include "core/codec/testing/read_answer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using codec::testing::AnswerCase;
using codec::testing::expect_answers;

TEST(RunEvents, TaggedByTypeInEitherForm) {
    const AnswerCase events[] = {
        {R"({"type":"boot"})", R"(ok {"type":"boot"})"},
        {R"({"type":"boot","text":"x","n":[1,[2]]})", R"(ok {"type":"boot"})"},
        {R"(["boot"])", R"(ok {"type":"boot"})"},
        {R"(["boot",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"text":"hi","type":"note"})", R"(ok {"type":"note","text":"hi"})"},
        {R"(["output","stderr","oops"])", R"(ok {"type":"output","stream":"stderr","text":"oops"})"},
        {R"(["output","stdout"])", "invalid length 1, expected struct variant RunEvent::Output with 2 elements"},
        {R"({"type":"output","stream":"system","text":"x"})", "stream: unknown variant `system`, expected `stdout` or `stderr`"},
        {R"({"type":"output","stream":{"stderr":{}},"text":"x"})", R"(ok {"type":"output","stream":"stderr","text":"x"})"},
        {R"({"type":"output","stream":{"stderr":[]},"text":"x"})", "stream: invalid type: sequence, expected unit variant"},
        {R"({"type":"Output"})",
         "type: unknown variant `Output`, expected one of `output`, `context`, `result`, `dump`, `error`, `boot`, "
         "`timing`, `note`"},
        {"{}", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"type":"boot","type":"boot"})", "duplicate field `type`", "-"},
        {"null", "invalid type: null, expected internally tagged enum RunEvent"},
        {R"({"type":3})", "type: invalid type: integer `3`, expected variant identifier"},
        {R"({"type":"error","class":"E","message":"m","codeLine":null})",
         R"(ok {"type":"error","class":"E","message":"m","file":"","line":0,"trace":[]})"},
        {R"({"type":"error","class":"E","message":"m","line":-1})", "line: invalid value: integer `-1`, expected u32"},
        {R"({"type":"error","class":"E","message":"m","line":2.5})", "line: invalid type: floating point `2.5`, expected u32"},
        {R"({"type":"error","class":"E","message":"m","file":null})", "file: invalid type: unit value, expected a string"},
        {R"({"type":"error"})", "missing field `class`"},
        {R"({"type":"timing","bootMs":12,"runMs":0.5})", R"(ok {"type":"timing","bootMs":12.0,"runMs":0.5})"},
        {R"({"type":"timing","runMs":0.5})", "missing field `bootMs`"},
        {R"({"type":"result","text":"3","label":null,"json":null,"later":{"a":{"b":[]}}})",
         R"(ok {"type":"result","text":"3","label":null,"class":null})"},
        {R"(["result","3","int"])", R"(ok {"type":"result","text":"3","label":"int","class":null})"},
        {R"({"type":"result","text":"t","table":{"columns":["a","b","c"],"rows":[["1","2"],["1","2","3","4"]]}})",
         R"(ok {"type":"result","text":"t","label":null,"class":null,"table":{"columns":["a","b","c"],"rows":[["1",)"
         R"("2"],["1","2","3","4"]]}})"},
        {R"({"type":"result","text":"t","json":"[1,2]","codeLine":3})", R"(ok {"type":"result","text":"t","label":null,"class":null,"json":"[1,2]"})"},
        {R"({"type":"error","class":"E","message":"m","codeLine":7})",
         R"(ok {"type":"error","class":"E","message":"m","file":"","line":0,"codeLine":7,"trace":[]})"},
        {R"({"type":"result","text":"t","table":{"columns":null,"rows":[]}})",
         "table.columns: invalid type: unit value, expected a sequence"},
        {R"({"type":"result","text":"t","table":{"columns":[],"rows":[[1]]}})",
         "table.rows[0][0]: invalid type: integer `1`, expected a string"},
        {R"({"type":"context","driver":"Laravel"})", R"(ok {"type":"context","driver":"Laravel","version":null})"},
        {R"({"type":"context","driver":"a","driver":"b"})", "duplicate field `driver`", "-"},
        {R"({"type":"dump","id":4,"kind":"dump","values":["1"],"query":{"sql":"select 1","bindings":[1, "a"]}})",
         R"(ok {"type":"dump","id":4,"atMs":0,"site":"","request":"","kind":"dump","file":"","line":0,"values":["1"],)"
         R"("slow":false,"explainable":false,"query":{"sql":"select 1","bindings":[1,"a"],"driver":"","database":"",)"
         R"("host":null,"port":null,"socket":null}})"},
        {R"({"type":"dump","query":{"driver":"mysql"}})", "query: missing field `sql`"},
    };
    expect_answers<RunEvent>(events);

    // Bindings keep the exact characters they had.
    auto dump = codec::decode_json<Dump>(R"({"query":{"sql":"s","bindings":[1, 2.50]}})");
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->query->bindings->text, "[1, 2.50]");

    // One unreadable event fails the list that holds it.
    auto list = codec::decode_json<std::vector<RunEvent>>(R"([{"type":"boot"},{"type":"later"},{"type":"boot"}])");
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().detail().starts_with("[1].type: unknown variant `later`")) << list.error().detail();
}

TEST(ScratchpadRecords, PresenceAndArrayLengths) {
    const AnswerCase pads[] = {
        {R"({"id":"p","site":"shop","title":"t","code":"1+1","createdMs":1,"updatedMs":2,"running":false})",
         R"(ok {"id":"p","site":"shop","title":"t","code":"1+1","createdMs":1,"updatedMs":2,"running":false})"},
        {R"(["p","shop","t","","1","2",false])", "[4]: invalid type: string \"1\", expected u64"},
        {R"(["p","shop","t","",1,2,false,null])",
         R"(ok {"id":"p","site":"shop","title":"t","code":"","createdMs":1,"updatedMs":2,"running":false})"},
        {R"(["p","shop","t","",1,2])", "invalid length 6, expected struct ScratchpadInfo with 8 elements"},
        {R"({"id":"p","site":"shop","title":"t","code":"","createdMs":1,"updatedMs":2})", "missing field `running`"},
        {R"(["p","s","t","",1,2,true,[3,1,228,"timedOut"]])",
         R"(ok {"id":"p","site":"s","title":"t","code":"","createdMs":1,"updatedMs":2,"running":true,"last":{"run":3,)"
         R"("startedMs":1,"durationMs":228,"status":"timedOut"}})"},
        {R"({"last":{"run":3,"startedMs":1,"durationMs":2,"status":"killed"}})",
         "last.status: unknown variant `killed`, expected one of `running`, `done`, `failed`, `stopped`, `timedOut`"},
        {R"({"last":[3,1,2]})", "last: invalid length 3, expected struct RunSummary with 5 elements"},
    };
    expect_answers<ScratchpadInfo>(pads);
}

TEST(TraceRecords, PresenceAndArrayLengths) {
    const std::string trace = R"({"id":1,"site":"shop","startedMs":-5,"durationMs":12.0,"method":"GET","path":"/",)"
                              R"("route":"/","status":200,"kind":"request","shared":false,"queries":3,"queryMs":1.5,)"
                              R"("nPlusOne":0,"exceptions":0})";
    const AnswerCase traces[] = {
        {trace, "ok " + trace.substr(0, trace.size() - 1) + R"(,"exceptionGroup":null,"pageId":null})"},
        {R"([1,"shop",0,1,"GET","/","/",200,"request",false,0,0,0,0,null])",
         "invalid length 15, expected struct TraceSummary with 16 elements"},
        {R"({"status":70000})", "status: invalid value: integer `70000`, expected u16"},
        {R"({"startedMs":9223372036854775808})", "startedMs: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":1,"site":"shop"})", "missing field `startedMs`"},
    };
    expect_answers<TraceSummary>(traces);

    const AnswerCase executions[] = {
        {R"({"id":"e1","site":"shop","source":"job","name":"SendMail"})",
         R"(ok {"id":"e1","site":"shop","source":"job","name":"SendMail","status":null,"trace":null})"},
        {R"({"id":1})", "id: invalid type: integer `1`, expected a string"},
        {R"({"source":"cron"})",
         "source: unknown variant `cron`, expected one of `request`, `job`, `command`, `schedule`, `otel`, `browser`"},
        {R"(["e1","shop","job","SendMail",null])", "invalid length 5, expected struct ExecutionDone with 6 elements"},
    };
    expect_answers<ExecutionDone>(executions);

    using webhooks::DeliverySummary;
    const AnswerCase deliveries[] = {
        {R"([7,"stripe",1,"resend",null,null,2,"notChecked","held",null,0.5])",
         R"(ok {"id":7,"webhook":"stripe","receivedAtMs":1,"source":"resend","attempt":2,)"
         R"("verdict":"notChecked","outcome":"held","durationMs":0.5})"},
        {R"({"verdict":"ok"})", "verdict: unknown variant `ok`, expected one of `verified`, `failed`, `notChecked`"},
        {R"({"outcome":{"caught":null},"source":{"wyvel":null}})", "missing field `id`"},
        {R"([7,"stripe",1,"resend",null,null,2,"failed","held",null])",
         "invalid length 10, expected struct DeliverySummary with 11 elements"},
    };
    expect_answers<DeliverySummary>(deliveries);
}

TEST(MeetingRecords, AMeetingTakesItsSummaryFromTheRestOfItsMembers) {
    const std::string summary = R"("id":"m","title":"Standup","startedMs":1,"farSide":true,"keepTranscript":false)";
    const AnswerCase meetings[] = {
        {"{" + summary + R"(,"segments":[["you",0,5,"hi"]]})",
         R"(ok {"id":"m","title":"Standup","startedMs":1,"farSide":true,"keepTranscript":false,"segments":[{"speaker":)"
         R"("you","startMs":0,"endMs":5,"text":"hi"}]})"},
        {"{" + summary + "}", "missing field `segments`"},
        {R"({"segments":[]})", "missing field `id`"},
        {"{" + summary + R"(,"segments":[],"startedMs":-1})", "duplicate field `startedMs`", "startedMs: invalid value: integer `-1`, expected u64"},
        {"{" + summary + R"(,"segments":[],"title":"again"})", "duplicate field `title`", "-"},
        {"[]", "invalid type: sequence, expected struct Meeting"},
    };
    expect_answers<meetings::Meeting>(meetings);
}

// The live events that carry these records: the record's members beside the tag.
TEST(RunEvents, LiveEventsCarryTheRecords) {
    const AnswerCase events[] = {
        {R"({"type":"scratchpadRun","id":"p","run":2,"seq":5,"events":[["note","hi"],{"type":"boot"}]})",
         R"(ok {"type":"scratchpadRun","id":"p","run":2,"seq":5,"events":[{"type":"note","text":"hi"},)"
         R"({"type":"boot"}]})"},
        {R"({"type":"scratchpadRun","id":"p","run":2,"seq":5,"events":[{"type":"note"}]})",
         "events[0]: missing field `text`"},
        // Inside a live event the run events are set aside first, and there a tag may be the
        // variant's index; a run's own answer (text) takes only the tag's name.
        {R"({"type":"scratchpadRun","id":"p","run":2,"seq":5,"events":[{"type":7,"text":"hi"},[7,"ho"]]})",
         R"(ok {"type":"scratchpadRun","id":"p","run":2,"seq":5,"events":[{"type":"note","text":"hi"},)"
         R"({"type":"note","text":"ho"}]})"},
        {R"({"type":"scratchpadRun","id":"p","run":2,"seq":5,"events":[{"type":8}]})",
         "events[0].type: invalid value: integer `8`, expected variant index 0 <= i < 8"},
        {R"({"type":"scratchpadRun","id":"p","run":2,"seq":5,"events":[{"type":-1}]})",
         "events[0].type: invalid type: integer `-1`, expected variant identifier"},
        {R"(["scratchpad","p","shop","t","",1,2,false])",
         R"(ok {"type":"scratchpad","id":"p","site":"shop","title":"t","code":"","createdMs":1,"updatedMs":2,)"
         R"("running":false})"},
        {R"({"type":"execution","id":"e","site":"s","source":"otel","name":"n"})",
         R"(ok {"type":"execution","id":"e","site":"s","source":"otel","name":"n","status":null,"trace":null})"},
        {R"({"type":"webhook","id":1})", "missing field `webhook`"},
        {R"({"type":"trace","id":1})", "missing field `site`"},
        {R"({"type":"dump","site":"shop","values":["1"]})",
         R"(ok {"type":"dump","id":0,"atMs":0,"site":"shop","request":"","kind":"","file":"","line":0,"values":["1"],)"
         R"("slow":false,"explainable":false})"},
    };
    expect_answers<Event>(events);
}

} // namespace
} // namespace wyvel::api
