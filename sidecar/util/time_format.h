#pragma once

#include "common/time_format.h"

namespace vesper::util {

using zelvo::iso8601;
using zelvo::iso8601_now;

}  // namespace vesper::util
