#include "core/base/text/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace wyvel {

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return fmt::format("error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

struct MatchContext {
    pcre2_match_context* context;
    MatchContext() : context(pcre2_match_context_create(nullptr)) {
        if (context) {
            pcre2_set_match_limit(context, Regex::match_limit);
            pcre2_set_depth_limit(context, Regex::depth_limit);
        }
    }
    ~MatchContext() { pcre2_match_context_free(context); }
    MatchContext(const MatchContext&) = delete;
    MatchContext& operator=(const MatchContext&) = delete;
};

} // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code) return fail(fmt::format("invalid pattern at offset {}: {}", offset, pcre2_message(error)));
    auto holder = std::make_shared<Code>();
    holder->code = code;
    return Regex(std::move(holder));
}

std::optional<RegexMatch> Regex::search(std::string_view subject) const {
    MatchData match(code_->code);
    MatchContext context;
    if (!match.data || !context.context) return std::nullopt;
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         match.data, context.context);
    if (rc <= 0) return std::nullopt;  // no match, a limit, bad UTF-8: all "not found"
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
    std::uint32_t pairs = pcre2_get_ovector_count(match.data);
    RegexMatch out;
    out.groups.resize(pairs);
    for (std::uint32_t i = 0; i < pairs && i < static_cast<std::uint32_t>(rc); ++i) {
        PCRE2_SIZE start = ovector[2 * i];
        PCRE2_SIZE end = ovector[2 * i + 1];
        if (start == PCRE2_UNSET || end < start) continue;
        out.groups[i] = std::string(subject.substr(start, end - start));
    }
    return out;
}

} // namespace wyvel
