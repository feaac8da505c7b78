#include "core/base/result.hpp"

namespace wyvel {

Error Error::context(std::string phrase) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(phrase);
    return std::move(*this);
}

Error Error::context(std::string phrase) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(phrase));
}

Error Error::caused_by(std::string cause) && {
    causes_.push_back(std::move(cause));
    return std::move(*this);
}

std::string Error::detailed() const {
    std::string out = message_;
    if (causes_.empty()) return out;
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes_.size(); ++i) {
        std::string lead = "    ";
        if (causes_.size() > 1) lead += std::to_string(i) + ": ";
        // Later lines of a cause line up under its first.
        std::string indent(lead.size(), ' ');
        out += "\n" + lead;
        for (char c : causes_[i]) {
            out += c;
            if (c == '\n') out += indent;
        }
    }
    return out;
}

} // namespace wyvel
