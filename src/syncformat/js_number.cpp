/*
 * Writes a double as ECMAScript text. Special values and whole numbers up to 2^53 are handled
 * first; other values are printed by std::to_chars in scientific form, split into digits and
 * exponent, and laid out again in one of four shapes. The shape depends only on the digit count k
 * and the point position n.
 */
#include "syncformat/js_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace telv::syncformat {

void append_js_number(std::string& out, double v) {
  if (std::isnan(v)) { out.append("NaN"); return; }
  if (std::isinf(v)) { out.append(v > 0 ? "Infinity" : "-Infinity"); return; }
  // Negative zero also compares equal to 0, so its sign is dropped here.
  if (v == 0) { out.push_back('0'); return; }

  char buf[32];
  // Whole numbers up to 2^53 are exact and have no shorter round-trip form: print the integer.
  if (std::fabs(v) <= 9007199254740992.0 && std::trunc(v) == v) {
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
    out.append(buf, r.ptr);
    return;
  }

  // Shortest round-trip digits in scientific form: d[.ddd]e±x.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') { out.push_back('-'); ++p; }
  // Shortest round-trip output of a double has at most 17 digits, so 20 places are enough.
  char digits[20];
  int k = 0;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  int exp10 = 0;
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp10);
  const int n = exp10 + 1;  // value = 0.digits × 10^n

  // 1e20 has k = 1 and n = 21, giving a 1 and 20 zeros; 1e21 has n = 22 and takes the exponent
  // form.
  if (k <= n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // 123.456 has k = 6 and n = 3: three digits, the point, three digits.
    out.append(digits, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    // 0.000001 has n = -5: five zeros after the point and then the 1. For 1e-7 n is -6, which
    // falls through to the exponent form.
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    const int e = n - 1 < 0 ? 1 - n : n - 1;
    // The digits and the exponent are already copied out, so `buf` can be reused.
    const auto er = std::to_chars(buf, buf + sizeof buf, e);
    out.append(buf, er.ptr);
  }
}

std::string format_js_number(double v) {
  std::string s;
  append_js_number(s, v);
  return s;
}

}  // namespace telv::syncformat
