#pragma once
// Text a live record keeps while it rests: deflated, as most of a record's weight is its bodies
// and the screens read them only when one is opened.

#include <optional>
#include <string>

namespace wyvel::proxy {

// A body's text moved into `into` deflated, where that makes it smaller; left as it is otherwise.
void pack_body_text(std::optional<std::string>& text, std::string& into);
// The text pack_body_text moved into `packed` back in `text`, where there was any. Deflated by
// this program: a text that won't inflate is a fault, shown as no text.
void unpack_body_text(const std::string& packed, std::optional<std::string>& text);

} // namespace wyvel::proxy
