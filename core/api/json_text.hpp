#pragma once
// A member item already serialised. Answers share it until what it shows changes, so a state event
// costs the record only the items it touched.

#include <memory>
#include <string>

namespace wyvel::api {

using JsonText = std::shared_ptr<const std::string>;

} // namespace wyvel::api
