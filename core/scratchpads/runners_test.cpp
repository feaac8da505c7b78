// The code rewrites that keep the user's lines in place, what a runner's standard error says
// when it wrote no event, and the driver catalogue's samples.
#include "core/scratchpads/code_rewrite.hpp"
#include "core/scratchpads/drivers.hpp"
#include "core/scratchpads/runner_errors.hpp"

#include <gtest/gtest.h>

namespace wyvel::scratchpads {
namespace {

TEST(JsResult, TheLastExpressionIsHandedOn) {
    const struct {
        std::string code;
        std::string out;
    } cases[] = {
        {"const a = [1, 2]\na.length", "const a = [1, 2]\nr(await (a.length));"},
        {"x;", "r(await (x));;"},
        {"foo\n  .bar()", "r(await (foo\n  .bar()));"},
        {"let a = 1", "let a = 1"},
        {"return 1", "return 1"},
        {"interface A {}", "interface A {}"},
        {"type", "r(await (type));"},
        {"f(", "f("},
        {"`a ${b}", "`a ${b}"},
        {"a / 2", "r(await (a / 2));"},
        {"x\n;/a;b/.test(s)", "x\n;r(await (/a;b/.test(s)));"},
        {"i\n++j", "i\nr(await (++j));"},
        {"{ a: 1 }", "{ a: 1 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(add_result_call(c.code, "r"), c.out) << c.code;
}

TEST(JsResult, TheModuleImportsTheSupportFileOnTheFirstLine) {
    EXPECT_EQ(file_url("/a b/#x/support.mjs"), "file:///a%20b/%23x/support.mjs");
    EXPECT_EQ(js_scratch_source("1", "/s/support.mjs"), "import __dk from \"file:///s/support.mjs\";__dk.result(await (1));");
}

TEST(GoProgram, TheCodeKeepsItsLines) {
    EXPECT_EQ(wrap_go_program("x := 1\nfmt.Println(x)"), "package main; import \"fmt\"; func main() {x := 1\nfmt.Println(x)\n}\n");
    EXPECT_EQ(wrap_go_program("import (\n\"fmt\"\n\"os\"\n)\nfmt.Println(os.Args)"),
              "package main; import (\n\"fmt\"\n\"os\"\n); func main() {\nfmt.Println(os.Args)\n}\n");
    EXPECT_EQ(wrap_go_program("import \"runtime\"\n\nprintln(runtime.Version())"),
              "package main; import \"runtime\"; func main() {\n\nprintln(runtime.Version())\n}\n");
}

TEST(RunnerOutput, NamesTheErrorAndTheLine) {
    const struct {
        std::string text;
        bool go;
        std::optional<RunnerError> error;
    } cases[] = {
        {".wyvel-scratch/main.go:7:9: undefined: y\n", true, RunnerError{"Compile error", "undefined: y", 7}},
        {"panic: runtime error: index out of range\n\ngoroutine 1:\nmain.main()\n\t/x/main.go:12 +0x1d\n", true,
         RunnerError{"panic", "runtime error: index out of range", 12}},
        {"file:///x/[stdin]:3\n  f())\n    ^\n\nSyntaxError: Unexpected token ')'\n", false,
         RunnerError{"SyntaxError", "Unexpected token ')'", 3}},
        // Node 20 names a module read from standard input [eval1].
        {"file:///site/[eval1]:3\nconst y = (x + ;\n\nSyntaxError: Unexpected token ';'\n", false,
         RunnerError{"SyntaxError", "Unexpected token ';'", 3}},
        {"[eval]:5\nReferenceError: q is not defined\n", false, RunnerError{"ReferenceError", "q is not defined", 5}},
        {"[evalx]:5\n[eval1]\nError: boom\n", false, RunnerError{"Error", "boom", std::nullopt}},
        {"Uncaught TypeError: x is not a function\n", false, RunnerError{"TypeError", "x is not a function", std::nullopt}},
        {"error: Module not found\n", false, RunnerError{"Error", "error: Module not found", std::nullopt}},
        {"Error: boom\n", false, RunnerError{"Error", "boom", std::nullopt}},
        {"\n  \n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto go = c.go ? std::optional<std::filesystem::path>("/run/main.go") : std::nullopt;
        EXPECT_EQ(parse_runner_output(c.text, go), c.error) << c.text;
    }
}

TEST(Drivers, SamplesAndNames) {
    EXPECT_EQ(driver_sample(ScratchpadDriver::php), "// The last line's value is shown.\n\nPHP_VERSION\n");
    EXPECT_EQ(driver_sample(ScratchpadDriver::python), "# The last line's value is shown.\nimport sys\n\nsys.version\n");
    EXPECT_EQ(driver_text(ScratchpadDriver::word_press), "wordpress");
    const auto bedrock = scratchpad_driver_for(ScratchpadDriver::bedrock, "PHP 8.2");
    EXPECT_EQ(bedrock.name, "WordPress");
    EXPECT_TRUE(bedrock.boots);
    EXPECT_FALSE(scratchpad_driver_for(ScratchpadDriver::next, "").boots);
}

} // namespace
} // namespace wyvel::scratchpads
