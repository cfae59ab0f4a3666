// The checks of brellan-cli's numeric options. CLI11's own Range and NonNegativeNumber accept "1.5"
// for a whole number and then fail on the conversion, and name the largest double (hundreds of
// digits) as the upper bound; these name the option's own bounds in a line a user can act on.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace Brellan::cli {

// A whole number from `min` to `max`, in decimal digits with an optional minus sign. The message of
// a wrong value names the value and the bounds: "\"-1\" is not a whole number from 0 to 12".
CLI::Validator whole_number(long long min, long long max);

// A picture file's name: one that ends in ".png", ".svg" or ".pdf", in any case.
CLI::Validator picture_file_name();

} // namespace Brellan::cli
