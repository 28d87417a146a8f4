/*
 * Splits URLs with libcurl and reads and writes form-encoded pairs by hand. Both parse_url and
 * url_append_query go through parse_handle, but the second uses it only as a validity test and
 * then edits the original text. Decoding runs in a fixed order: split the pairs, undo the escapes,
 * then repair the UTF-8.
 */
#include "common/url.h"

#include <curl/curl.h>

#include <memory>

namespace telv::common {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Parts are read as written: no decoding, no dot-segment removal.
constexpr unsigned int parse_flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

// Copies the part and frees libcurl's own buffer. A failed call and an absent part look the same
// to the caller.
std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

UrlHandle parse_handle(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // This also refuses a zero byte, at which the c_str() below would end the URL early.
    if (b < 0x20 || b == 0x7f) return nullptr;  // libcurl would take a line break into a part
  }
  UrlHandle u(curl_url());
  if (!u) return nullptr;
  // The flags supply no default scheme, so text such as "example.org/x" without one is refused.
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), parse_flags) != CURLUE_OK) return nullptr;
  return u;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_form(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      // Each input byte is read once, so "+" becomes a space while "%2B" gives a real plus sign.
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
               hex_digit(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. An incomplete or non-hex escape such as "%4" or
      // "%zz" falls through and stays as written.
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  UrlHandle u = parse_handle(text);
  if (!u) return std::nullopt;
  ParsedUrl p;
  auto scheme = get_part(u.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  for (char& c : *scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  p.scheme = std::move(*scheme);
  p.host = get_part(u.get(), CURLUPART_HOST).value_or("");
  p.path = get_part(u.get(), CURLUPART_PATH).value_or("/");
  if (p.path.empty()) p.path.push_back('/');
  p.query = get_part(u.get(), CURLUPART_QUERY);
  p.fragment = get_part(u.get(), CURLUPART_FRAGMENT);
  return p;
}

std::string form_urlencode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
        b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      // The unsigned byte keeps both indexes within 0 to 15: 0xC3 gives 12 and 3, written "%C3".
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

FormPairs form_urldecode(std::string_view text) {
  FormPairs pairs;
  while (!text.empty()) {
    const auto amp = text.find('&');
    // Without a "&" the position is npos and the piece is all the remaining text. "a=1&&b" gives
    // ("a", "1") and ("b", "").
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding comes after the splits, so an escaped "%26" or "%3D" stays part of its key or
    // value. The UTF-8 repair comes last because one character may be spread over several escapes.
    pairs.emplace_back(utf8_lossy(percent_decode_form(key)), utf8_lossy(percent_decode_form(value)));
  }
  return pairs;
}

std::optional<std::string> url_append_query(std::string_view url, const FormPairs& pairs) {
  if (!parse_handle(url)) return std::nullopt;
  // Assembled by hand: libcurl would rewrite the escapes of the existing URL in lower case.
  const auto hash = url.find('#');
  // The fragment is cut off first, so a "?" inside it is not mistaken for the start of a query.
  std::string out(url.substr(0, hash));
  const auto question = out.find('?');
  // "x?a=1" needs a "&" before the first new pair, while "x?" does not.
  bool need_amp = question != std::string::npos && question + 1 < out.size();
  if (question == std::string::npos) out += '?';
  for (const auto& [k, v] : pairs) {
    if (need_amp) out += '&';
    out += form_urlencode(k);
    out += '=';
    out += form_urlencode(v);
    need_amp = true;
  }
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Range for the second byte only, narrowed below for four lead bytes: after E0 and F0 it shuts
    // out overlong forms, after ED the surrogates, and after F4 anything above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Reached by stray continuation bytes and by C0, C1 and F5 to FF, which can start no valid
      // sequence.
      out += replacement;
      ++i;
      continue;
    }
    // The longest valid prefix of a sequence is replaced by one U+FFFD (the maximal subpart).
    std::size_t k = 1;
    bool ok = true;
    for (; k <= need; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      const unsigned char c = at(i + k);
      const unsigned char l = k == 1 ? lo : 0x80;
      const unsigned char h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(bytes.substr(i, need + 1));
      i += need + 1;
    } else {
      out += replacement;
      // k counts the bytes accepted so far and is at least 1, so the loop advances and the
      // offending byte is read afresh. E2 82 41 gives one U+FFFD, moves on by 2 and keeps the "A".
      i += k;
    }
  }
  return out;
}

}  // namespace telv::common
