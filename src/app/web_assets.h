#pragma once
// The built web interface carried inside the program: one entry per file of the built page,
// keyed by its path ("/index.html", "/assets/..."), its bytes brotli-compressed. The table itself
// is generated at build time; this is its shape, the page lookup and the content types.
#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace telv::app {

struct EmbeddedAsset {
  std::string_view key;
  const std::uint8_t* data;  // brotli stream
  std::size_t size;
  std::size_t raw_size;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The generated table (defined in the build's generated source, linked into the program only).
AssetTable embedded_assets();

// Finds the entry for a request path of the page's origin (leading "/" already removed): the
// path itself (empty means "index.html"), then path + ".html", path + "/index.html", then
// "index.html", so that any client address of the page answers the page.
const EmbeddedAsset* lookup_asset(AssetTable table, std::string_view path);

// The entry's original bytes; nothing when the stream is damaged or its size is not the
// recorded one.
common::Result<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type of a file name's extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

}  // namespace telv::app
