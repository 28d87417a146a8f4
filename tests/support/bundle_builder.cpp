/*
 * Builds test content in memory: zip archives, their encrypted form with the matching ticket
 * texts, small PNG pictures and fixed UUID texts. An archive is written by libzip into a growing
 * buffer source, read back as a string and then patched where names repeat. That string can go on
 * to the sealing step, which encrypts it and encodes the key, nonce, tag and checksum. Failures
 * abort the process, so callers get a finished result or none.
 */
#include "support/bundle_builder.h"

#include "common/bytes.h"
#include "common/crypto.h"
#include "common/encoding.h"

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace telv::testing {
namespace {

[[noreturn]] void die(const char* what, zip_t* za) {
  std::fprintf(stderr, "[bundle-builder] %s: %s\n", what, za != nullptr ? zip_strerror(za) : "");
  std::abort();
}

// A source of `size` zero bytes that produces them as they are read.
struct ZeroSource {
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Follows libzip's callback protocol: each command returns a byte count, 0 or -1, and a READ that
// returns 0 marks the end. With 10 bytes left and a 4-byte buffer the reads give 4, 4, 2 and then
// 0. No seek command is announced, so the data is read from front to back.
zip_int64_t zero_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<ZeroSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: z->offset = 0; return 0;
    case ZIP_SOURCE_READ: {
      const auto n = std::min<std::uint64_t>(len, z->size - z->offset);
      std::memset(data, 0, n);
      z->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = z->size;
      st->mtime = 0;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
    // Frees the state that `build_zip` allocated with `new`; libzip owns it once the source
    // exists.
    case ZIP_SOURCE_FREE: delete z; return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

// A stand-in name of the same length for the second and later uses of a name, swapped back in
// the finished bytes: libzip itself refuses to write two entries of one name.
std::string placeholder(std::size_t index, std::size_t length) {
  std::string token = fmt::format("\x7f{}\x7f", index);
  if (token.size() > length) std::abort();
  token.resize(length, '\x7f');
  return token;
}

// Used on finished archives, where `from` and `to` have equal length, so no offset or size field
// in the zip goes stale. A name stands in both the local header and the central directory, hence
// the loop. Zip checksums cover an entry's data, not its name.
void replace_all(std::string& bytes, const std::string& from, const std::string& to) {
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
  }
}

// Big-endian, as PNG requires: 2 is written as 00 00 00 02.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  // The checksum covers the type and the data but not the length before them.
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

}  // namespace

std::string build_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (out == nullptr) die("buffer", nullptr);
  // `zip_close` gives up one reference to the source; this extra one keeps the buffer alive for
  // reading the result back.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (za == nullptr) die("open", nullptr);

  std::map<std::string, int> seen;
  std::vector<std::pair<std::string, std::string>> renames;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    std::string name = e.name;
    if (seen[e.name]++ > 0) {
      name = placeholder(i, e.name.size());
      renames.emplace_back(name, e.name);
    }
    zip_int64_t index = -1;
    if (e.directory) {
      index = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0) die("dir", za);
      continue;
    }
    zip_source_t* src = nullptr;
    if (e.zero_size > 0) {
      src = zip_source_function(za, zero_source, new ZeroSource{e.zero_size, 0});
    } else {
      // The last argument 0 leaves the memory with the caller: libzip neither copies nor frees it,
      // so `entries` has to live until `zip_close`.
      src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    }
    if (src == nullptr) die("source", za);
    index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) die("add", za);
    const auto idx = static_cast<zip_uint64_t>(index);
    const zip_int32_t method = e.method == ZipEntry::Method::stored   ? ZIP_CM_STORE
                               : e.method == ZipEntry::Method::bzip2 ? ZIP_CM_BZIP2
                                                                     : ZIP_CM_DEFLATE;
    // Level 1 keeps archives of gigabytes of zeros quick to write.
    if (zip_set_file_compression(za, idx, method, method == ZIP_CM_DEFLATE ? 1 : 0) != 0) die("compression", za);
    if (e.encrypted && zip_file_set_encryption(za, idx, ZIP_EM_AES_256, "fixture-password") != 0) {
      die("encryption", za);
    }
  }
  // The sources are read and compressed here, not when entries are added, so the lazy zeros are
  // produced during this call.
  if (zip_close(za) != 0) die("close", za);

  if (zip_source_open(out) != 0) die("reopen", nullptr);
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (zip_source_read(out, bytes.data(), bytes.size()) != size) die("read back", nullptr);
  zip_source_close(out);
  zip_source_free(out);
  for (const auto& [from, to] : renames) replace_all(bytes, from, to);
  return bytes;
}

SealedBundle seal_bundle(const std::string& zip) {
  common::Bytes key(32);
  common::Bytes nonce(common::gcm_nonce_size);
  common::os_random_bytes(key);
  common::os_random_bytes(nonce);
  const common::AesGcm cipher{common::Key32(key)};
  common::Bytes out(zip.size());
  std::array<std::uint8_t, common::gcm_tag_size> tag{};
  if (!cipher.encrypt(std::span<const std::uint8_t, common::gcm_nonce_size>(nonce.data(), common::gcm_nonce_size),
                      common::as_bytes(zip), out.data(), tag)) {
    std::abort();
  }
  SealedBundle b;
  b.bytes.assign(out.begin(), out.end());
  // Hashes the ciphertext, so a download can be checked before it is decrypted.
  b.checksum = "sha256:" + common::hex_lower(common::sha256(out));
  b.key = common::base64_encode(key);
  b.nonce = common::base64_encode(nonce);
  b.tag = common::base64_encode(tag);
  return b;
}

std::string tiny_png(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t width, std::uint32_t height) {
  // Each row is one filter byte and three bytes a pixel: 2 × 2 pixels give 2 × 7 = 14 bytes before
  // compression.
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter: none
    for (std::uint32_t x = 0; x < width; ++x) {
      raw.push_back(static_cast<char>(r));
      raw.push_back(static_cast<char>(g));
      raw.push_back(static_cast<char>(b));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK) {
    std::abort();
  }
  packed.resize(packed_size);
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png_chunk(png, "IHDR", header);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", {});
  return png;
}

// The first group holds the low 4 bits of the category and the low 28 bits of `n`, the last group
// the whole of `n`: category 0xc with 26 gives c000001a-0000-4000-8000-00000000001a. `n` has to
// stay below 2^48, or the last group grows past 12 digits.
std::string fixture_uuid(unsigned category, std::uint64_t n) {
  return fmt::format("{:x}{:07x}-0000-4000-8000-{:012x}", category & 0xf, n & 0xfffffff, n);
}

}  // namespace telv::testing
