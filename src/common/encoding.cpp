/*
 * Converts bytes to and from hexadecimal and base64 text. Both base64 alphabets share one encoder
 * and one decoder; the public functions choose the alphabet, and the standard decoder checks and
 * strips the padding before it hands over the symbols. Decoding is all or nothing: one bad symbol
 * or length gives no result, while empty text gives an empty buffer.
 */
#include "common/encoding.h"

#include <array>

namespace telv::common {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encode(ByteView in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indices: 4D 61 6E gives 19,
    // 22, 5, 46, which is "TWFu".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    // One byte fills two symbols, the second with four zero bits at its end: 4D gives 19 and 16,
    // so "TQ", or "TQ==" with padding.
    const std::uint32_t v = std::uint32_t{in[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::array<std::int8_t, 256> table_for(const char* alphabet) {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  // The cast keeps a negative char from indexing before the table. Entries left at -1 mark
  // characters outside the alphabet.
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

// Decodes groups of four; `text` holds no padding. A final group of 2 or 3 symbols must leave
// its unused low bits zero, and a final group of 1 symbol is never valid.
std::optional<Bytes> decode(std::string_view text, const std::array<std::int8_t, 256>& t) {
  // A lone last symbol carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int n = 0;
  for (char c : text) {
    const int v = t[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      n = 0;
    }
  }
  if (n == 2) {
    // Two symbols hold 12 bits, of which 8 are data. "TQ" gives 0x4D0 and decodes to 4D; "TR"
    // gives 0x4D1 and is refused, so that each byte sequence has one accepted spelling.
    if ((acc & 0xF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  } else if (n == 3) {
    // Three symbols hold 18 bits, of which 16 are data: "TWE" gives 0x13584, and the shifts by 10
    // and 2 yield 4D and 61.
    if ((acc & 0x3) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace

std::string hex_lower(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return out;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

std::string base64_encode(ByteView bytes) { return encode(bytes, kStd, true); }
std::string base64url_encode(ByteView bytes) { return encode(bytes, kUrl, false); }

std::optional<Bytes> base64_decode_strict(std::string_view text) {
  static const auto table = table_for(kStd);
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  // Catches "TQ=A", where a padding sign stands before a symbol. In "T===" two signs are stripped
  // and the third fails in decode, as it is not in the table.
  if (pad == 1 && text.back() != '=') return std::nullopt;
  return decode(text.substr(0, text.size() - pad), table);
}

std::optional<Bytes> base64url_decode_strict(std::string_view text) {
  static const auto table = table_for(kUrl);
  return decode(text, table);
}

}  // namespace telv::common
