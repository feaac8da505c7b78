// The run-time defaults of a sanitizer build, built into each of its programs. A variable such as
// TSAN_OPTIONS still adds to them (`log_path=...` collects the reports of every process a test
// starts).
//
// Leaks are not looked for: the daemon leaves a completion undestroyed on purpose once its loop is
// gone (core/base/runtime.hpp), and a report of every such one at exit would fail each test.

#define WYVEL_EXPORT extern "C" __attribute__((visibility("default"), used))

WYVEL_EXPORT const char* __asan_default_options() {
    return "detect_leaks=0:check_initialization_order=1:strict_init_order=1:suppressions=" WYVEL_SANITIZER_SUPPRESSIONS;
}

WYVEL_EXPORT const char* __ubsan_default_options() { return "print_stacktrace=1"; }

WYVEL_EXPORT const char* __tsan_default_options() {
    return "second_deadlock_stack=1:suppressions=" WYVEL_SANITIZER_SUPPRESSIONS;
}
