#include "core/monitor/text/pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace wyvel::monitor {
namespace {

constexpr std::uint32_t match_limit = 1'000'000;
constexpr std::uint32_t depth_limit = 10'000;

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

} // namespace

struct Pattern::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

std::string_view PatternMatch::group(std::size_t index) const {
    if (2 * index + 1 >= offsets_.size()) return {};
    const auto from = offsets_[2 * index], to = offsets_[2 * index + 1];
    if (from == PCRE2_UNSET || to == PCRE2_UNSET) return {};
    return subject_.substr(from, to - from);
}

Pattern::Pattern(std::string_view text) : code_(std::make_unique<Code>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), PCRE2_UTF | PCRE2_UCP, &error,
                                &offset, nullptr);
    if (!code_->code) return;
    // Without the JIT the interpreter gives the same answers.
    (void)pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
    code_->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(code_->context, match_limit);
    pcre2_set_depth_limit(code_->context, depth_limit);
}

Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;

int Pattern::find(std::string_view subject, std::size_t start, std::vector<std::size_t>& offsets) const {
    if (!code_->code || !code_->context) return -1;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
    if (!data) return -1;
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                               data.get(), code_->context);
    if (rc == PCRE2_ERROR_NOMATCH) return 0;
    if (rc < 0) return -1;
    const auto count = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    offsets.assign(vector, vector + 2 * count);
    return 1;
}

std::optional<bool> Pattern::found_in(std::string_view subject) const {
    std::vector<std::size_t> offsets;
    const int rc = find(subject, 0, offsets);
    if (rc < 0) return std::nullopt;
    return rc == 1;
}

std::optional<std::string> Pattern::replace_all(std::string_view subject,
                                                const std::function<std::string(const PatternMatch&)>& rewrite) const {
    std::string out;
    std::size_t copied = 0, at = 0;
    std::vector<std::size_t> offsets;
    while (at <= subject.size()) {
        const int rc = find(subject, at, offsets);
        if (rc < 0) return std::nullopt;
        if (rc == 0) break;
        const PatternMatch match(subject, offsets);
        out.append(subject.substr(copied, match.begin() - copied));
        out += rewrite(match);
        copied = match.end();
        at = match.end();
        if (match.end() == match.begin()) {
            if (at >= subject.size()) break;
            const auto step = utf8_length(static_cast<unsigned char>(subject[at]));
            out.append(subject.substr(at, step));
            at += step;
            copied = at;
        }
    }
    if (copied < subject.size()) out.append(subject.substr(copied));
    return out;
}

} // namespace wyvel::monitor
