// The records of the daemon's answers as the client reads them: which members each insists on,
// which fall back on a value, and how long each array form must be.

#include "core/api/bodies/project_bodies.hpp"
#include "core/api/records/log_file_records.hpp"
#include "core/api/records/scratchpad_records.hpp"
#include "core/backups/backups.hpp"
#include "core/codec/testing/read_answer.hpp"
#include "core/new_sites/new_site_jobs.hpp"
#include "core/notes/note_records.hpp"
#include "core/ports/port_owner.hpp"
#include "core/runtimes/runtime_update.hpp"
#include "core/runtimes/runtime_views.hpp"
#include "core/services/mail/mail.hpp"
#include "core/services/service_views.hpp"
#include "core/sites/site_view.hpp"
#include "core/api/records/process_records.hpp"
#include "core/api/records/webhook_records.hpp"
#include "core/api/state.hpp"
#include "core/tasks/task_store.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::cli {
namespace {

using codec::testing::AnswerCase;
using codec::testing::expect_answers;

// A member is known by its exact name only: another case, a blank or a longer name is skipped,
// also for the members a flattened record lends its outer one.
TEST(MemberNames, MatchExactlyOrAreSkipped) {
    // The five members a flattened record lends SharingView, each at its fallback. The second row
    // below must give exactly these.
    const std::string defaults =
        R"("useDomain":false,"protected":false,"allowedIps":[],"restrictIps":false,"allowIndexing":false)";
    // The first row leaves out `protected`, `allowedIps` and `restrictIps` and gets false, an
    // empty list and false. In the second row the near misses carry true or a map, so a looser
    // match on any of the two real names would show up as a changed fallback or a type error.
    const AnswerCase sharing[] = {
        {R"({"useDomain":true,"allowIndexing":true,"hasPassword":true})",
         R"(ok {"useDomain":true,"protected":false,"allowedIps":[],"restrictIps":false,"allowIndexing":true,)"
         R"("hasPassword":true})"},
        {R"({"UseDomain":true,"usedomain":true,"useDomain ":true,"domains":{"zone":1},"AllowIndexing":true,"":1,)"
         R"("hasPassword":false})",
         "ok {" + defaults + R"(,"hasPassword":false})"},
    };
    expect_answers<api::SharingView>(sharing);

    // `delay` is the start of the real name and `DelaySecs` differs in case. With both skipped,
    // delaySecs falls back to 0, not 3 or 4, and the absent body becomes an empty string.
    const AnswerCase replies[] = {
        {R"({"status":202,"delaySecs":3})", R"(ok {"status":202,"body":"","delaySecs":3})"},
        {R"({"status":202,"delay":3,"DelaySecs":4,"":5})", R"(ok {"status":202,"body":"","delaySecs":0})"},
    };
    expect_answers<api::webhooks::Reply>(replies);

    // The near misses come after the real `attachments`, so one taken by mistake would replace the
    // 2 or count as a repeat.
    const AnswerCase mail[] = {
        {R"({"id":"m1","from":"","to":"a@x.test","subject":"","inbox":"","receivedAt":"","read":false,)"
         R"("preview":"","attachments":2,"attachment":9,"Attachments":8,"":1})",
         R"(ok {"id":"m1","from":"","to":"a@x.test","subject":"","inbox":"","receivedAt":"","read":false,)"
         R"("preview":"","attachments":2})"},
    };
    expect_answers<services::MailItem>(mail);
}

// The number in an "invalid length" message is the position, counted from 0, of the first absent
// element that has no fallback. It can therefore be larger than the number of elements sent.
TEST(ProcessRecords, PresenceAndArrayLengths) {
    // `["done"]` has one element, but position 1, the code, may be absent, so the failure is at
    // position 2, endedMs. The message in last place may be left out of either form, yet an
    // explicit null for it is refused, while the code takes null. 2147483648 is one more than an
    // i32 can hold.
    const AnswerCase runs[] = {
        {R"({"outcome":"done","endedMs":5,"tookMs":2})", R"(ok {"outcome":"done","endedMs":5,"tookMs":2})"},
        {R"(["failed",null,5,2])", R"(ok {"outcome":"failed","endedMs":5,"tookMs":2})"},
        {R"(["failed",null,5])", "invalid length 3, expected struct LastRun with 5 elements"},
        {R"(["done"])", "invalid length 2, expected struct LastRun with 5 elements"},
        {R"({"outcome":"killed"})", "outcome: unknown variant `killed`, expected one of `done`, `failed`, `stopped`"},
        {R"({"outcome":"done","code":2147483648})", "code: invalid value: integer `2147483648`, expected i32"},
        {R"({"outcome":"done","code":-1,"endedMs":5,"tookMs":2})", R"(ok {"outcome":"done","code":-1,"endedMs":5,"tookMs":2})"},
        {R"({"outcome":"done","endedMs":5,"tookMs":2,"message":null})", "message: invalid type: null, expected a string"},
        {R"({"outcome":"done","tookMs":2})", "missing field `endedMs`"},
    };
    expect_answers<supervisor::LastRun>(runs);

    // After keepRunning at position 3, positions 4 to 7 have fallbacks, so an array of four fails
    // at 8, the state. Position 9 has one too, which is why ten elements fail at 10, the
    // logSource. Eleven are enough, because `from` in last place may be absent.
    const AnswerCase processes[] = {
        {R"({"id":"q","name":"Queue","command":"php artisan queue:work","keepRunning":true,"state":"running",)"
         R"("logSource":"proc:shop:q"})",
         R"(ok {"id":"q","name":"Queue","command":"php artisan queue:work","keepRunning":true,"once":false,)"
         R"("startOnVisit":false,"state":"running","logSource":"proc:shop:q"})"},
        {R"(["q","Queue","c",true])", "invalid length 8, expected struct ProcessView with 12 elements"},
        {R"(["q","Queue","c",true,false,false,null,null,"stopped",null])",
         "invalid length 10, expected struct ProcessView with 12 elements"},
        {R"(["q","Queue","c",true,false,false,null,null,"stopped",null,"proc:s:q"])", "ok"},
        {R"(["q","Queue","c",true,false,false,null,null,"stopped",null,"proc:s:q","wyvel.local.toml"])", "ok"},
        {R"({"id":"q","name":"Queue","command":"c","state":"running","logSource":"s"})", "missing field `keepRunning`"},
        {R"({"from":"wyvel.yaml"})",
         "from: unknown variant `wyvel.yaml`, expected one of `wyvel`, `wyvel.toml`, `wyvel.local.toml`"},
    };
    expect_answers<supervisor::ProcessView>(processes);

    // `once` falls back to false in both forms, so two elements make a whole suggestion and one
    // element fails at the command.
    const AnswerCase suggestions[] = {
        {R"(["Vite","npm run dev"])", R"(ok {"name":"Vite","command":"npm run dev","once":false})"},
        {R"(["Vite"])", "invalid length 1, expected struct SuggestionView with 3 elements"},
        {R"({"command":"npm run dev"})", "missing field `name`"},
    };
    expect_answers<supervisor::SuggestionView>(suggestions);

    // Here the forms differ: an object may leave out retryInSecs, but an array of three without it
    // fails at position 3. An absent holder is written back as null, whereas an absent retryInSecs
    // is not written at all. Inside the holder, `own` falls back to false but `wyvel` does not,
    // hence length 2 for two elements.
    const AnswerCase problems[] = {
        {R"({"port":53,"message":"held"})", R"(ok {"port":53,"holder":null,"message":"held"})"},
        {R"([53,[9,"dnsmasq",false],"held",10])",
         R"(ok {"port":53,"holder":{"pid":9,"name":"dnsmasq","wyvel":false,"own":false},"message":"held",)"
         R"("retryInSecs":10})"},
        {R"([53,null,"held"])", "invalid length 3, expected struct PortProblem with 4 elements"},
        {R"({"holder":[9,"dnsmasq"]})", "holder: invalid length 2, expected struct PortHolder with 4 elements"},
        {R"({"port":53})", "missing field `message`"},
    };
    expect_answers<ports::PortProblem>(problems);

    // `seq` falls back to 0 by name. `source` has no fallback, even when every other member is
    // there.
    const AnswerCase lines[] = {
        {R"({"source":"proc:s:q","atMs":1,"stream":"stderr","text":"x"})",
         R"(ok {"seq":0,"source":"proc:s:q","atMs":1,"stream":"stderr","text":"x"})"},
        {R"([4,"proc:s:q",1,"stdout"])", "invalid length 4, expected struct LogLine with 5 elements"},
        {R"({"seq":4,"atMs":1,"stream":"stdout","text":"x"})", "missing field `source`"},
    };
    expect_answers<api::LogEvent>(lines);
}

TEST(ServiceRecords, PresenceAndArrayLengths) {
    // The array form needs its fifth element even if it is only null, and that null is not written
    // back. Four elements fail at position 4.
    const AnswerCase cores[] = {
        {R"(["dns","DNS","port 53","failed",null])", R"(ok {"id":"dns","label":"DNS","detail":"port 53","state":"failed"})"},
        {R"(["dns","DNS","port 53","failed"])", "invalid length 4, expected struct CoreService with 5 elements"},
        {R"({"id":"dns","label":"DNS","state":"running"})", "missing field `detail`"},
    };
    expect_answers<services::CoreService>(cores);

    // The array form holds the 22 members other readers know; `systemPrograms` goes by name only.
    const std::string first21 = R"("pg","postgres","PostgreSQL","16",5432,"stopped",false,true,true,null,null,)"
                                R"([["DB_HOST","127.0.0.1"]],"service:pg","/d","~/d",true,null,null,null,null,null)";
    // The 21 elements alone pass, because the extensions at position 21 may be absent. Cutting at
    // the last comma drops the final null and leaves 20, which fails: position 20 may be null but
    // not absent. In the path `[21][0][2]` the numbers lead to the extensions, the first of them,
    // and its third element, the state.
    const AnswerCase views[] = {
        {"[" + first21 + "]", "ok"},
        {"[" + first21 + R"(,[["postgis","PostGIS","on",null]]])", "ok"},
        // The extension's state is the daemon's word: one this client never saw still reads.
        {"[" + first21 + R"(,[{"name":"postgis","label":"PostGIS","state":"removing"}]])", "ok"},
        {"[" + first21 + R"(,[["postgis","PostGIS",3,null]]])",
         "[21][0][2]: invalid type: integer `3`, expected a string"},
        {"[" + first21.substr(0, first21.rfind(',')) + "]",
         "invalid length 20, expected struct ServiceView with 22 elements"},
        {"[" + first21 + ",[],false]", "trailing characters", "invalid length 23, expected fewer elements in array"},
        {R"({"connection":[["DB_HOST"]]})", "connection[0]: invalid length 1, expected a tuple of size 2"},
        {R"({"connection":{"DB_HOST":"x"}})", "connection: invalid type: map, expected a sequence"},
        {R"({"extensions":[["postgis","PostGIS","on"]]})",
         "extensions[0]: invalid length 3, expected struct ServiceExtensionView with 4 elements"},
        {R"({"id":"pg","kind":"postgres","label":"P","version":"16","port":1,"state":"running","autostart":false,)"
         R"("installed":true,"available":true,"connection":[],"logSource":"s","dataPath":"/d","displayDataPath":"d"})",
         "missing field `removable`"},
    };
    expect_answers<services::ServiceView>(views);
    // The rows above that succeed name no values, so the content of the connection is checked
    // here. It is a list of pairs and not a map, which keeps the daemon's order.
    auto pairs = codec::decode_json<services::ServiceView>("[" + first21 + "]");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->connection, (std::vector<std::pair<std::string, std::string>>{{"DB_HOST", "127.0.0.1"}}));
}

TEST(DatabaseRecords, EveryMemberIsRequired) {
    // The service's id and its engine are separate members: `mysql` may well run `mariadb`. The
    // engine is a closed list, so an unknown word fails, unlike an extension's state in
    // ServiceView, which is read as plain text.
    const AnswerCase services[] = {
        {R"(["mysql","MySQL","mariadb",true,["shop"]])",
         R"(ok {"service":"mysql","label":"MySQL","engine":"mariadb","running":true,"databases":["shop"]})"},
        {R"(["mysql","MySQL","mysql",true])", "invalid length 4, expected struct DatabaseServiceView with 5 elements"},
        {R"({"engine":"sqlite"})",
         "engine: unknown variant `sqlite`, expected one of `mysql`, `mariadb`, `postgres`, `mongodb`"},
        {R"({"engine":null})", "engine: expected value", "engine: invalid type: null, expected string or map"},
    };
    expect_answers<backups::DatabaseServiceView>(services);
    // The two rows differ in one member: without `created` the object fails, and with false in its
    // place the array passes. False has to be said, it is not assumed.
    const AnswerCase others[] = {
        {R"({"service":"mysql","label":"MySQL","name":"shop","url":"mysql://x"})", "missing field `created`"},
        {R"(["mysql","MySQL","shop","mysql://x",false])", "ok"},
    };
    expect_answers<backups::CreatedDatabase>(others);
    const AnswerCase urls[] = {{R"(["mysql","MySQL","shop"])", "invalid length 3, expected struct DatabaseUrl with 4 elements"}};
    expect_answers<backups::DatabaseUrl>(urls);
    const AnswerCase drops[] = {{R"({"service":"mysql","name":"shop"})", "missing field `backup`"}};
    expect_answers<backups::DroppedDatabase>(drops);
    // The nested list counts as one element whatever it holds, so this array has two elements and
    // fails at position 2.
    const AnswerCase clients[] = {
        {R"(["mysql",["-h","127.0.0.1"]])", "invalid length 2, expected struct DatabaseClient with 3 elements"}};
    expect_answers<backups::DatabaseClient>(clients);

    // `skipped` does have a fallback, false, so three elements fail at position 4, the backups,
    // and not at 3. Rows such as the one with `nightly` lack other members as well, but a bad
    // value is reported as soon as it is read, before absent members are looked for.
    // 18446744073709551615 is the largest u64 and must still pass.
    const AnswerCase databases[] = {
        {R"(["shop",true,0])", "invalid length 4, expected struct BackupDatabase with 5 elements"},
        {R"({"name":"shop","exists":true,"totalSize":0,"backups":[]})",
         R"(ok {"name":"shop","exists":true,"totalSize":0,"skipped":false,"backups":[]})"},
        {R"({"name":"shop","exists":true,"totalSize":0,"backups":[["mysql/shop/f.sql.gz","mysql","shop","mysql",1,2,"beforeDrop"]]})",
         R"(ok {"name":"shop","exists":true,"totalSize":0,"skipped":false,"backups":[{"id":"mysql/shop/f.sql.gz",)"
         R"("service":"mysql","database":"shop","engine":"mysql","createdAtMs":1,"size":2,"reason":"beforeDrop"}]})"},
        // A backup's time counts milliseconds since the epoch: never negative, never a fraction.
        {R"({"name":"shop","exists":true,"totalSize":0,"backups":[["id","mysql","shop","mysql",-1,2,"manual"]]})",
         "backups[0][4]: invalid value: integer `-1`, expected u64"},
        {R"({"backups":[{"createdAtMs":1.5}]})", "backups[0].createdAtMs: invalid type: floating point `1.5`, expected u64"},
        {R"({"name":"shop","exists":true,"totalSize":0,"backups":[["id","mysql","shop","mysql",18446744073709551615,0,"manual"]]})",
         "ok"},
        {R"({"backups":[["id","mysql","shop","mysql",1,2]]})",
         "backups[0]: invalid length 6, expected struct Backup with 7 elements"},
        {R"({"backups":[{"id":"x","reason":"nightly"}]})",
         "backups[0].reason: unknown variant `nightly`, expected one of `scheduled`, `manual`, `beforeRestore`, "
         "`imported`, `beforeDrop`, `beforeRemove`"},
    };
    expect_answers<backups::BackupDatabase>(databases);
    // Five elements for six members: the empty list at position 4 is accepted, and the failure is
    // at position 5.
    const AnswerCase services_of_backups[] = {
        {R"(["mysql","MySQL","mysql",false,[]])", "invalid length 5, expected struct BackupService with 6 elements"}};
    expect_answers<backups::BackupService>(services_of_backups);
    // Position 5 takes null, and the object row leaves that member out without complaint, so both
    // failing rows stop at the same member, startedAtMs, which is position 6 in the array.
    const AnswerCase jobs[] = {
        {R"(["mysql","backup","Back up MySQL",[["Dump","done",null]],"running",null,7])", "ok"},
        {R"(["mysql","backup","Back up MySQL",[],"running",null])", "invalid length 6, expected struct BackupJob with 7 elements"},
        {R"({"service":"mysql","kind":"backup","title":"t","steps":[],"state":"running"})", "missing field `startedAtMs`"},
    };
    expect_answers<backups::BackupJob>(jobs);
}

TEST(TaskRecords, ListsAndTheDetailOfOneTask) {
    // archivedCount falls back to 0 in both forms, so three elements are enough. With two, the
    // tasks at position 2 are absent, and an empty list is not assumed for them.
    const AnswerCase lists[] = {
        {R"({"site":"shop","agents":true,"tasks":[]})", R"(ok {"site":"shop","agents":true,"tasks":[],"archivedCount":0})"},
        {R"(["shop",true,[]])", R"(ok {"site":"shop","agents":true,"tasks":[],"archivedCount":0})"},
        {R"(["shop",true])", "invalid length 2, expected struct SiteTasks with 4 elements"},
        {R"({"site":"shop","tasks":[]})", "missing field `agents`"},
        {R"({"archivedCount":-1})", "archivedCount: invalid value: integer `-1`, expected u64"},
    };
    expect_answers<tasks::SiteTasks>(lists);

    // The three members a task can't do without. They stand in the same object as the detail's own
    // members, not in a nested one.
    const std::string task = R"("id":"1","title":"Write the docs","createdMs":5)";
    // The detail's own members are checked before those of the flattened task: `{"title":"x"}`
    // lacks `id` too, but `steps` is named. Only with all three of its own present does the
    // missing `id` come up. A record with flattened members has no array form, so `[]` is a wrong
    // type here and not a wrong length.
    const AnswerCase details[] = {
        {"{" + task + R"(,"steps":[["Draft",true]],"activity":[[6,"you","added","Added"]],"activityKept":true})", "ok"},
        {"{" + task + R"(,"steps":[],"activity":[]})", "missing field `activityKept`"},
        {R"({"steps":[],"activity":[],"activityKept":false})", "missing field `id`"},
        {R"({"title":"x"})", "missing field `steps`"},
        {"{" + task + R"(,"steps":[["Draft"]],"activity":[],"activityKept":true})",
         "steps[0]: invalid length 1, expected struct Step with 2 elements"},
        {"{" + task + R"(,"steps":[],"activity":[[6,"you","renamed","x"]],"activityKept":true})",
         "activity[0][2]: unknown variant `renamed`, expected one of `added`, `claimed`, `released`, `claim_ran_out`, "
         "`note`, `step`, `blocked`, `unblocked`, `review`, `sent_back`, `status`, `done`, `moved`"},
        {"{" + task + R"(,"steps":[],"activity":[[6,"you","note"]],"activityKept":true})",
         "activity[0]: invalid length 3, expected struct TaskEvent with 4 elements"},
        {"[]", "invalid type: sequence, expected struct TaskDetail"},
    };
    expect_answers<tasks::TaskDetail>(details);
    // `status` is written beside `steps` but belongs to the task, so it has to arrive in
    // detail->task. A status that was skipped like an unknown name would go unnoticed in the rows
    // above.
    auto detail = codec::decode_json<tasks::TaskDetail>(
        "{" + task + R"(,"status":"doing","steps":[],"activity":[],"activityKept":false})");
    ASSERT_TRUE(detail) << detail.error().detail();
    EXPECT_EQ(detail->task.title, "Write the docs");
    EXPECT_EQ(detail->task.status, store::TaskStatus::doing);
    EXPECT_FALSE(detail->activity_kept);
}

TEST(MailRecords, TheListAndOneMessage) {
    // The nine members of a message's summary, which the full message carries flattened among its
    // own.
    const std::string summary = R"("id":"m1","from":"a@x","to":"b@x","subject":"Hi","inbox":"shop",)"
                                R"("receivedAt":"2026-01-01T00:00:00Z","read":false,"preview":"Hello","attachments":1)";
    // The std::string in the middle is needed for the concatenation, since two string literals
    // can't be added with +. The second failing row has a summary of eight elements and so fails
    // at position 8, the attachments count.
    const AnswerCase lists[] = {
        {R"({"total":1,"unread":1,"messages":[[)" + std::string(R"("m1","a","b","s","","t",true,"p",0)") + "]]}",
         "ok"},
        {R"([1,1])", "invalid length 2, expected struct MailList with 3 elements"},
        {R"({"total":1,"unread":1,"messages":[["m1","a","b","s","","t",true,"p"]]})",
         "messages[0]: invalid length 8, expected struct MailSummary with 9 elements"},
    };
    expect_answers<services::MailList>(lists);
    // Headers are a list of pairs because a name may come twice, as `To` does in the first row.
    // `attachments` is the summary's count and `attachmentList` the message's own list. A bare
    // summary fails at `cc`, the message's own member, while a message with only the `id` of its
    // summary fails at `from`. The row that repeats `read` also gives it a wrong type, so two
    // messages are listed for it.
    const AnswerCase messages[] = {
        {"{" + summary + R"(,"cc":"","html":"","text":"Hello","headers":[["To","b@x"],["To","c@x"]],)"
                         R"("attachmentList":[["2","a.pdf","application/pdf",10]],"size":100})",
         "ok"},
        {"{" + summary + R"(,"cc":"","html":"","text":"","headers":[],"attachmentList":[["2","a.pdf","text/plain"]],"size":1})",
         "attachmentList[0]: invalid length 3, expected struct Attachment with 4 elements"},
        {"{" + summary + R"(,"cc":"","html":"","text":"","headers":[["To"]],"attachmentList":[],"size":1})",
         "headers[0]: invalid length 1, expected a tuple of size 2"},
        {"{" + summary + "}", "missing field `cc`"},
        {R"({"id":"m1","cc":"","html":"","text":"","headers":[],"attachmentList":[],"size":1})", "missing field `from`"},
        {"{" + summary + R"(,"cc":"","html":"","text":"","headers":[],"attachmentList":[],"size":1,"read":"no"})",
         "duplicate field `read`", R"(read: invalid type: string "no", expected a boolean)"},
        {"[]", "invalid type: sequence, expected struct MailMessage"},
    };
    expect_answers<services::MailMessage>(messages);
}

TEST(RuntimeRecords, PresenceAndArrayLengths) {
    // By name, progress may be left out and is written back as null, but an array of four fails at
    // position 4, where progress stands. Eight elements pass, because endOfLife and the three
    // after it have fallbacks. That fallback covers absence only: a null for endOfLife is refused.
    // With two members missing, the earlier one, `installed`, is named.
    const AnswerCase versions[] = {
        {R"({"name":"PHP","version":"8.4","installed":true,"isDefault":false})",
         R"(ok {"name":"PHP","version":"8.4","installed":true,"isDefault":false,"progress":null,"exact":null,)"
         R"("xdebug":null,"xdebugStatus":null,"endOfLife":false,"preview":false,"unavailable":null,"confDir":null})"},
        {R"(["PHP","8.4",true,false])", "invalid length 4, expected struct RuntimeVersion with 12 elements"},
        {R"(["PHP","8.4",true,false,null,null,null,null])", "ok"},
        {R"({"progress":"half"})", R"(progress: invalid type: string "half", expected f32)"},
        {R"({"endOfLife":null})", "endOfLife: invalid type: null, expected a boolean"},
        {R"({"name":"PHP","version":"8.4","installed":true})", "missing field `isDefault`"},
        {R"({"name":"PHP","version":"8.4"})", "missing field `installed`"},
    };
    expect_answers<runtimes::RuntimeVersion>(versions);
    // The integer 1 must read as a float as well. 0.25 and 1 have exact binary forms, so comparing
    // with EXPECT_EQ is sound.
    auto progress = codec::decode_json<std::vector<runtimes::RuntimeVersion>>(
        R"([{"name":"PHP","version":"8.4","installed":false,"isDefault":false,"progress":0.25},)"
        R"({"name":"PHP","version":"8.3","installed":false,"isDefault":false,"progress":1}])");
    ASSERT_TRUE(progress) << progress.error().detail();
    EXPECT_EQ(progress->at(0).progress, 0.25F);
    EXPECT_EQ(progress->at(1).progress, 1.0F);

    const AnswerCase refs[] = {
        {R"({"name":"PHP","version":"8.4","later":1})", R"(ok {"name":"PHP","version":"8.4"})"},
        {R"(["PHP"])", "invalid length 1, expected struct RuntimeRef with 2 elements"},
    };
    expect_answers<sites::RuntimeRef>(refs);

    // `env` is a list of pairs, so `A` given twice stays twice and in order, and a map is refused.
    // `composer` may be left out by name, but the array needs its place: two elements fail at
    // position 2.
    const AnswerCase phps[] = {
        {R"({"binary":"/php","env":[]})", R"(ok {"binary":"/php","env":[]})"},
        {R"({"binary":"/php","env":[["A","1"],["A","2"]],"composer":"/c"})",
         R"(ok {"binary":"/php","env":[["A","1"],["A","2"]],"composer":"/c"})"},
        {R"({"binary":"/php","env":[["A"]]})", "env[0]: invalid length 1, expected a tuple of size 2"},
        {R"({"binary":"/php","env":{"A":"1"}})", "env: invalid type: map, expected a sequence"},
        {R"(["/php",[]])", "invalid length 2, expected struct CliPhp with 3 elements"},
        {R"({"binary":"/php","env":[]} x)", "trailing characters", "-"},
    };
    expect_answers<runtimes::CliPhp>(phps);
    // An empty pathPrefix is a valid answer, but an absent one is not taken for empty. In the
    // array the `[]` is the pathPrefix, so it is `env` at position 2 that is absent.
    const AnswerCase nodes[] = {
        {R"({"binDir":"/n/bin","env":[]})", "missing field `pathPrefix`"},
        {R"({"binDir":"/n/bin","pathPrefix":[],"env":[]})", R"(ok {"binDir":"/n/bin","pathPrefix":[],"env":[]})"},
        {R"(["/n/bin",[]])", "invalid length 2, expected struct CliNode with 3 elements"},
    };
    expect_answers<runtimes::CliNode>(nodes);

    // The objects pass with two of the record's three members. The array must also fill the first
    // place, here with null, so its `[]` is the updates and the errors at position 2 are absent.
    const AnswerCase updates[] = {
        {R"({"updates":[["PHP","8.4","8.4.1","8.4.2",false]],"errors":[]})", "ok"},
        {R"({"updates":[["PHP","8.4","8.4.1","8.4.2"]],"errors":[]})",
         "updates[0]: invalid length 4, expected struct RuntimeUpdate with 5 elements"},
        {R"([null,[]])", "invalid length 2, expected struct RuntimeUpdates with 3 elements"},
        {R"({"updates":[]})", "missing field `errors`"},
    };
    expect_answers<runtimes::RuntimeUpdates>(updates);
}

TEST(NoteRecords, PresenceAndArrayLengths) {
    // Position 3 may be null but not absent, so three elements fail there. Position 5 may be
    // absent, so five elements fail at 6, createdMs. In the row with `you` at position 3 one null
    // was left out, which moves the rest up and puts a null where `by` belongs. The members an
    // object has beyond the ten are skipped without a look at their types, so `links` may be 5.
    const AnswerCase notes[] = {
        {R"(["n1","Hello","Body",null,"you"])", "invalid length 6, expected struct Note with 10 elements"},
        {R"(["n1","Hello","Body"])", "invalid length 3, expected struct Note with 10 elements"},
        {R"(["n1","Hello","Body",null,"you",null,1,2])", "ok"},
        // Ten members and no more, whatever else the daemon writes beside them in an object.
        {R"(["n1","Hello","Body",null,"you",null,1,2,false,[],[]])", "trailing characters",
         "invalid length 11, expected fewer elements in array"},
        {R"({"id":"n1","title":"Hello","body":"","by":"you","createdMs":1,"updatedMs":2,"links":5,"images":"x",)"
         R"("backlinks":null,"linksUpdated":-1})",
         R"(ok {"id":"n1","title":"Hello","body":"","by":"you","createdMs":1,"updatedMs":2,"pinned":false,"tags":[]})"},
        {R"(["n1","Hello","Body","you",null,1,2])", R"([4]: invalid type: null, expected a string)"},
        {R"({"id":"n1","title":"Hello","body":"","by":"you","createdMs":1})", "missing field `updatedMs`"},
    };
    expect_answers<notes::Note>(notes);
    // The snippet comes last, after `pinned` and `tags`, which have fallbacks. Seven elements
    // therefore fail at position 9, not 7.
    const AnswerCase items[] = {
        {R"(["n1","Hello",null,"you",null,1,2,false,[],"snip"])", "ok"},
        {R"(["n1","Hello",null,"you",null,1,2])", "invalid length 9, expected struct ListItem with 10 elements"},
        {R"({"id":"n1","title":"Hello","by":"you","createdMs":1,"updatedMs":2})", "missing field `snippet`"},
    };
    expect_answers<notes::ListItem>(items);
    const AnswerCase tags[] = {{R"(["work"])", "invalid length 1, expected struct TagCount with 2 elements"}};
    expect_answers<notes::TagCount>(tags);
}

TEST(JobRecords, NewSitesWorkspaceLinksAndLogPages) {
    // The first row's object lacks the seventh member and passes; the array with the same six
    // fails at position 6.
    const AnswerCase jobs[] = {
        {R"({"name":"blog","path":"~/blog","dir":"/h/blog","steps":[],"log":[],"state":"running"})",
         R"(ok {"name":"blog","path":"~/blog","dir":"/h/blog","steps":[],"log":[],"state":"running"})"},
        {R"(["blog","~/blog","/h/blog",[],[],"done"])", "invalid length 6, expected struct NewSiteJob with 7 elements"},
        {R"({"name":"blog","path":"~/blog","steps":[],"log":[],"state":"running"})", "missing field `dir`"},
    };
    expect_answers<new_sites::NewSiteJob>(jobs);

    // Messages use the record's name on the wire, here WorkspaceRef, which need not be the C++
    // type's name. A site that still exists must be stated as false: neither absence nor null
    // stands for it.
    const AnswerCase links[] = {
        {R"(["shop","feat","main",true])", R"(ok {"parent":"shop","branch":"feat","base":"main","siteGone":true})"},
        {R"({"parent":"shop","branch":"feat","base":"main"})", "missing field `siteGone`"},
        {R"({"parent":"shop","branch":"feat","base":"main","siteGone":null})",
         "siteGone: invalid type: null, expected a boolean"},
        {R"(["shop","feat","main"])", "invalid length 3, expected struct WorkspaceRef with 4 elements"},
        {R"("shop")", R"(invalid type: string "shop", expected struct WorkspaceRef)"},
    };
    expect_answers<sites::WorkspaceLink>(links);

    // `more` falls back to false, but `reset` does not, so two elements fail at position 2. The
    // cursor's pair is its offset and head, `[40,"ab"]` giving 40 and `ab`, and neither a null nor
    // half a pair is accepted. In the last row the line lacks `seq` as well, but that has a
    // fallback, so `source` is the one named.
    const AnswerCase pages[] = {
        {R"({"lines":[[12,"file:shop:storage/logs/laravel.log",0,"stdout","boom"]],"cursor":[40,"ab"],"reset":false})",
         R"(ok {"lines":[{"seq":12,"source":"file:shop:storage/logs/laravel.log","atMs":0,"stream":"stdout",)"
         R"("text":"boom"}],"cursor":{"offset":40,"head":"ab"},"reset":false,"more":false})"},
        {R"([[],[0,""]])", "invalid length 2, expected struct Chunk with 4 elements"},
        {R"([[],[0],false])", "[1]: invalid length 1, expected struct Cursor with 2 elements"},
        {R"({"lines":[],"cursor":null,"reset":false})", "cursor: invalid type: null, expected struct Cursor"},
        {"{}", "missing field `lines`"},
        {"[]", "invalid length 0, expected struct Chunk with 4 elements"},
        {R"({"lines":[{"text":"boom"}],"cursor":[0,""],"reset":false})", "lines[0]: missing field `source`"},
    };
    expect_answers<api::LogFilePage>(pages);

    // One element is enough for two members: the second may be absent, and is then not written
    // back. The command itself may not, so an empty array fails at position 0.
    const AnswerCase dumps[] = {
        {R"(["mysqldump -P 3307 shop > shop.sql"])", R"(ok {"command":"mysqldump -P 3307 shop > shop.sql"})"},
        {"[]", "invalid length 0, expected struct DumpCommand with 2 elements"},
    };
    expect_answers<api::DumpCommand>(dumps);
    // An event's array form starts with its type, and the members of that type follow:
    // `["note","hi"]` is a note with the text `hi`. `boot` needs nothing besides its type. An
    // unknown type fails the whole outcome, it is not skipped as an unknown member would be.
    const AnswerCase outcomes[] = {
        {R"(["done",12,"Laravel",[["note","hi"],{"type":"boot"}]])",
         R"(ok {"status":"done","durationMs":12,"driver":"Laravel","events":[{"type":"note","text":"hi"},)"
         R"({"type":"boot"}]})"},
        {R"(["done",12,"Laravel"])", "invalid length 3, expected struct RunOutcome with 4 elements"},
        {R"({"status":"timedOut","durationMs":1,"driver":"x","events":[{"type":"later"}]})",
         "events[0].type: unknown variant `later`, expected one of `output`, `context`, `result`, `dump`, `error`, "
         "`boot`, `timing`, `note`"},
    };
    expect_answers<api::RunOutcome>(outcomes);
}

} // namespace
} // namespace wyvel::cli
