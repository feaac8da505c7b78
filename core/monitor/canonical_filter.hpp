#pragma once
// The filter language lives with the API, where clients read it.

#include "core/api/canonical_filter.hpp"
