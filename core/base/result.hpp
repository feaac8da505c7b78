#pragma once
// Errors as values: a top message and the chain of causes beneath it.
// The I/O mapping from std::error_code and errno lives in error.hpp.

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace wyvel {

class Error {
public:
    Error() = default;
    explicit Error(std::string message, std::error_code code = {})
        : message_(std::move(message)), code_(code) {}

    // The top message.
    const std::string& message() const { return message_; }
    // The causes, the nearest first.
    const std::vector<std::string>& causes() const { return causes_; }
    // The system error at the root, when there is one.
    std::error_code code() const { return code_; }

    // Puts `phrase` on top; the old top message becomes the nearest cause.
    Error context(std::string phrase) &&;
    Error context(std::string phrase) const&;
    // Adds a cause beneath the existing ones.
    Error caused_by(std::string cause) &&;

    // "message", then a blank line, "Caused by:" and the causes indented by four spaces,
    // numbered from 0 when there are several.
    std::string detailed() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
    std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Adds a context phrase to a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T> result, std::string phrase) {
    if (!result) return std::unexpected<Error>(std::move(result.error()).context(std::move(phrase)));
    return result;
}

} // namespace wyvel
