#pragma once
// Numbers written the way ECMAScript's Number-to-String writes them (radix 10), so that every
// client of the account produces the same text for the same double.
#include <string>

namespace telv::syncformat {

// The text of `v`: shortest round-trip digits, plain notation from 1e-6 up to (excluding) 1e21,
// exponent form outside; "NaN", "Infinity", "-Infinity"; both zeros give "0".
std::string format_js_number(double v);

// The same text appended to `out` (no temporary string).
void append_js_number(std::string& out, double v);

}  // namespace telv::syncformat
