#pragma once
// Readers of handout documents in the content store: a document shipped in an installed bundle
// version, or one an account downloaded with its `Meta` record. Readers never report errors:
// anything missing, unopenable or malformed is simply not available, and callers download again
// or answer that the document is not found.
#include "common/crypto.h"
#include "content/content_store.h"
#include "syncformat/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace telv::content {

// The record kept beside a downloaded document.
struct Meta {
  std::int64_t content_version = 0;
  std::string hash;
  std::vector<std::string> images;   // file names below "<code>/handouts/img"
  std::vector<std::string> missing;  // image keys the backend did not supply
};

// The compact JSON text of a `Meta`, keys in their fixed order.
std::string meta_to_json(const Meta& meta);
// A `Meta` from its JSON text; none when a required key is missing or of another type.
std::optional<Meta> parse_meta(std::string_view text);

// A handout as its queries return it.
struct HandoutDocRow {
  std::string id;
  std::string exam_code;
  std::string doc_path;
  std::optional<std::string> hash;
  std::int64_t bundle_version = 0;
};

struct FromBundle {
  syncformat::Json document;
};
struct Stored {
  std::int64_t content_version = 0;
  syncformat::Json document;
};
struct Unavailable {};
using HandoutDocRead = std::variant<FromBundle, Stored, Unavailable>;

std::optional<Meta> read_handout_meta(const std::filesystem::path& root, const common::AesGcm& cipher,
                                      std::string_view exam_code, std::string_view user_id,
                                      std::string_view handout_id);

// True when the image path can be built and names a regular file (links followed).
bool handout_image_exists(const std::filesystem::path& root, std::string_view exam_code, std::string_view image_name);

// A complete stored handout: its `Meta`, every image it lists on disk, and a document object
// holding a "blocks" array.
std::optional<std::pair<syncformat::Json, Meta>> read_handout_blocks(const std::filesystem::path& root,
                                                                     const common::AesGcm& cipher,
                                                                     std::string_view exam_code,
                                                                     std::string_view user_id,
                                                                     std::string_view handout_id);

// The handout's document for the signed-in account. Blocking.
HandoutDocRead read_handout_doc(const ContentStore& store, std::string_view user_id, const HandoutDocRow& row);

}  // namespace telv::content
