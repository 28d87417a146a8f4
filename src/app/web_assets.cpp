/*
 * Finds the embedded file for a request path, restores its bytes and names its content type. A
 * lookup returns a pointer into the table, which the caller hands to the decompression; no result
 * is kept here, so each call decompresses again.
 */
#include "app/web_assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace telv::app {

const EmbeddedAsset* lookup_asset(AssetTable table, std::string_view path) {
  auto find = [&](std::string_view key) -> const EmbeddedAsset* {
    for (const auto& a : table) {
      // Compares without building a string: the key must be one longer and begin with "/", so
      // "index.html" matches "/index.html". The size test comes first and guarantees that `front`
      // has a character to read.
      if (a.key.size() == key.size() + 1 && a.key.front() == '/' && a.key.substr(1) == key) return &a;
    }
    return nullptr;
  };
  if (path.empty()) return find("index.html");
  const std::string p(path);
  if (const auto* a = find(p)) return a;
  if (const auto* a = find(p + ".html")) return a;
  if (const auto* a = find(p + "/index.html")) return a;
  return find("index.html");
}

common::Result<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t decoded = asset.raw_size;
  // `decoded` goes in as the buffer's capacity and comes out as the bytes written, so a stream
  // shorter than recorded is caught by the second test below.
  const auto status = BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.raw_size) {
    return common::fail("embedded asset " + std::string(asset.key) + " does not decompress");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  // Extensions must be lower-case here, as only the path's letters are folded; adding a row means
  // raising the count.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  }};
  // Only the last name counts: "v1.2/readme" has no extension, and "app.min.js" gives ".js".
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const auto ext = name.substr(dot);
  for (const auto& [e, type] : kTypes) {
    if (e.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < e.size(); ++i) {
      const char c = ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] - 'A' + 'a') : ext[i];
      if (c != e[i]) same = false;
    }
    if (same) return type;
  }
  return "application/octet-stream";
}

}  // namespace telv::app
