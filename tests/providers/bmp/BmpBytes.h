// Writing the little-endian fields of BMP files made byte by byte in the BMP tests.
#pragma once

#include "tests/support/FieldBytes.h"
