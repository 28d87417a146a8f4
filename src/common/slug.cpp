/*
 * Checks bytes against fixed ASCII ranges, independent of the locale, and stops at the first
 * misfit.
 */
#include "common/slug.h"

namespace telv::common {

bool is_slug(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace telv::common
