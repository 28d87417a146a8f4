/*
 * Writes JSON values as text in two forms. The canonical form comes from a recursive writer that
 * sorts each object's members and appends to one output string, so equal documents give equal
 * bytes whatever order their members were stored in. The display form walks strings, arrays and
 * objects itself, without quotes or sorting, and hands the other values to the canonical writer.
 * Both append to the caller's string and leave what it already holds.
 */
#include "syncformat/canonical_json.h"

#include "syncformat/js_number.h"
#include "syncformat/utf16_order.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace telv::syncformat {
namespace {

// 0: byte copies through; otherwise the character after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> escape_table = [] {
  std::array<char, 256> t{};
  // Every control character is marked for the long form first, and the lines below then replace
  // five of them with short escapes, so this loop has to come first. Bytes from 0x80 up stay 0,
  // which lets UTF-8 text through unchanged.
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

using Member = Json::object_t::value_type;

// Object members are sorted as pointers on one shared stack: each object pushes its members,
// sorts that slice, writes them (nested objects push above it) and pops. No key is copied and
// no value is looked up again.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(std::string& out) : out_(out) {}

  void write(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null: out_.append("null"); return;
      case Json::value_t::boolean: out_.append(v.get_ref<const Json::boolean_t&>() ? "true" : "false"); return;
      case Json::value_t::number_unsigned:
      case Json::value_t::number_integer:
      // All number kinds pass through double, so 1 and 1.0 give the same text, and an integer that
      // double cannot hold exactly, such as 9007199254740993, is written rounded.
      case Json::value_t::number_float: append_js_number(out_, json_number_as_double(v)); return;
      case Json::value_t::string: write_json_string(out_, v.get_ref<const Json::string_t&>()); return;
      case Json::value_t::array: {
        const auto& arr = v.get_ref<const Json::array_t&>();
        out_.push_back('[');
        bool first = true;
        for (const auto& e : arr) {
          if (!first) out_.push_back(',');
          first = false;
          write(e);
        }
        out_.push_back(']');
        return;
      }
      case Json::value_t::object: write_object(v.get_ref<const Json::object_t&>()); return;
      case Json::value_t::binary:
      case Json::value_t::discarded: out_.append("null"); return;
    }
  }

 private:
  void write_object(const Json::object_t& obj) {
    out_.push_back('{');
    const std::size_t base = stack_.size();
    for (const auto& m : obj) stack_.push_back(&m);
    // Taken only after all the pushes, since a push may reallocate the stack and invalidate
    // iterators.
    const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base);
    // UTF-16 order differs from byte order above U+FFFF: U+1F600 starts with the unit D83D and so
    // sorts before U+FF5E, though its UTF-8 bytes are greater.
    auto less = [](const Member* x, const Member* y) { return cmp_utf16(x->first, y->first) < 0; };
    if (!std::is_sorted(first, stack_.end(), less)) std::sort(first, stack_.end(), less);
    const std::size_t end = stack_.size();
    for (std::size_t i = base; i < end; ++i) {
      if (i != base) out_.push_back(',');
      const Member* m = stack_[i];  // by index: nested objects may grow the stack
      write_json_string(out_, m->first);
      out_.push_back(':');
      write(m->second);
    }
    // Cuts the stack back to where this object began, so the enclosing object finds its own slice
    // unchanged and its `end` still holds.
    stack_.resize(base);
    out_.push_back('}');
  }

  std::string& out_;
  std::vector<const Member*> stack_;
};

// The result cannot be parsed back: the string "1" and the number 1 both read as 1, and nothing is
// escaped.
void display_into(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: out.append(v.get_ref<const Json::string_t&>()); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_ref<const Json::array_t&>()) {
        if (!first) out.append(", ");
        first = false;
        display_into(out, e);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) {
        if (!first) out.append(", ");
        first = false;
        out.append(k);
        out.append(": ");
        display_into(out, e);
      }
      out.push_back('}');
      return;
    }
    default: CanonicalWriter(out).write(v); return;  // null, booleans and numbers read the same
  }
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  // Start of the stretch not yet written; plain bytes are only passed over, then appended in one
  // go at the next escape or at the end.
  const char* run = p;
  while (p < end) {
    // The cast matters where char is signed, as a byte from 0x80 up would otherwise give a
    // negative index.
    const char esc = escape_table[static_cast<unsigned char>(*p)];
    if (esc == 0) {
      ++p;
      continue;
    }
    out.append(run, p);
    out.push_back('\\');
    out.push_back(esc);
    if (esc == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(*p);
      out.append("00");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_canonical_json(std::string& out, const Json& value) { CanonicalWriter(out).write(value); }

std::string canonical_json_string(const Json& value) {
  std::string out;
  write_canonical_json(out, value);
  return out;
}

std::string json_display_text(const Json& value) {
  std::string out;
  display_into(out, value);
  return out;
}

}  // namespace telv::syncformat
