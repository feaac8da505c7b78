#include "core/ca/openssl_handles.hpp"

#include <openssl/err.h>

namespace wyvel::ca {

std::string openssl_error_text(const char* fallback) {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? std::string(fallback) : text;
}

} // namespace wyvel::ca
