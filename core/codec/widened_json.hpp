// An answer built as a JSON value, written: members in byte order of their names, and a float as
// the double it widens to (10.7 as 10.699999809265137), as a number held in such a value is. Records
// written straight keep the float's own short form.
#pragma once

#include "core/codec/json_codec.hpp"

namespace wyvel::codec {
namespace detail {

// While one lives on a thread, floats are encoded as the doubles they widen to.
class WidenedFloats {
public:
    WidenedFloats();
    ~WidenedFloats();
    WidenedFloats(const WidenedFloats&) = delete;
    WidenedFloats& operator=(const WidenedFloats&) = delete;

private:
    bool before_;
};

} // namespace detail

template <class T>
std::string write_widened_json(const T& value) {
    detail::WidenedFloats widened;
    return write_sorted_json(value);
}

} // namespace wyvel::codec
