// The test binaries' precompiled header: the library's, plus GoogleTest.
#pragma once

#include "core/precompiled.hpp"

#include <gtest/gtest.h>
