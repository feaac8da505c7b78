#pragma once
// The text rules are client-side text work; the project code keeps its names for them.

#include "core/base/text/text_helpers.hpp"

namespace wyvel::project {

using wyvel::code_point_text;
using wyvel::decode_next;
using wyvel::escape_for_message;
using wyvel::escape_hidden_and_control;
using wyvel::is_control_char;
using wyvel::is_white_char;
using wyvel::join_english_list;
using wyvel::line_error_text;
using wyvel::version_major_text;
using wyvel::short_service_version;
using wyvel::trim_white;
using wyvel::valid_utf8;

} // namespace wyvel::project
