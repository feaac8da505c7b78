#pragma once
// A boxed member reads and writes as the value it holds: always there, never null.

#include "core/base/boxed.hpp"
#include "core/codec/record_options.hpp"

#include <type_traits>

namespace wyvel::codec::detail {

template <class T>
struct is_optional<base::Boxed<T>> : std::true_type {};

} // namespace wyvel::codec::detail
