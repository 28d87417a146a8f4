/*
 * Reads handout documents from the sealed store, whether they came with a bundle or were
 * downloaded for one account. A row with a document path is read from that bundle version; a row
 * without one is looked up by exam, user and handout id, where the record is read first and must
 * vouch for the pictures before the document is opened. Each failure on the way, from an unsafe
 * name to a failed decryption or a wrong JSON shape, ends in the same empty or unavailable result,
 * so callers cannot tell the causes apart.
 */
#include "content/handout_doc.h"

#include "content/content_paths.h"
#include "content/outside_json.h"
#include "vault/sealed_file.h"

#include <limits>

namespace telv::content {
namespace {

using syncformat::Json;

// One element that is not a string rejects the whole array, so a damaged list is not taken for a
// shorter one. An empty array is valid.
std::optional<std::vector<std::string>> string_array(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<Json> read_sealed_document(const common::AesGcm& cipher, const std::filesystem::path& path) {
  auto bytes = vault::vault_read_sealed(cipher, path);
  if (!bytes) return std::nullopt;
  auto doc = read_outside_json(common::as_text(*bytes));
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

std::string meta_to_json(const Meta& meta) {
  Json j = Json::object();
  j["contentVersion"] = meta.content_version;
  j["hash"] = meta.hash;
  j["images"] = meta.images;
  j["missing"] = meta.missing;
  return j.dump();
}

// The version, the hash and the images are required, and unknown members are ignored. A record
// without "missing" is accepted and gets an empty list, but one whose "missing" has the wrong type
// is refused.
std::optional<Meta> parse_meta(std::string_view text) {
  auto parsed = read_outside_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  Meta m;
  const auto version = j.find("contentVersion");
  if (version == j.end()) return std::nullopt;
  // Tested first because is_number_integer also holds for unsigned values. 9223372036854775807 is
  // the largest version accepted; one more would turn negative in the cast. A negative number
  // takes the second branch, and a fraction such as 3.0 is refused.
  if (version->is_number_unsigned()) {
    if (version->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    m.content_version = static_cast<std::int64_t>(version->get<std::uint64_t>());
  } else if (version->is_number_integer()) {
    m.content_version = version->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  const auto hash = j.find("hash");
  if (hash == j.end() || !hash->is_string()) return std::nullopt;
  m.hash = hash->get<std::string>();
  const auto images = j.find("images");
  if (images == j.end()) return std::nullopt;
  auto image_list = string_array(*images);
  if (!image_list) return std::nullopt;
  m.images = std::move(*image_list);
  if (const auto missing = j.find("missing"); missing != j.end()) {
    auto missing_list = string_array(*missing);
    if (!missing_list) return std::nullopt;
    m.missing = std::move(*missing_list);
  }
  return m;
}

std::optional<Meta> read_handout_meta(const std::filesystem::path& root, const common::AesGcm& cipher,
                                      std::string_view exam_code, std::string_view user_id,
                                      std::string_view handout_id) {
  const auto paths = handout_doc_paths(root, exam_code, user_id, handout_id);
  if (!paths) return std::nullopt;
  auto bytes = vault::vault_read_sealed(cipher, paths->second);
  if (!bytes) return std::nullopt;
  return parse_meta(common::as_text(*bytes));
}

bool handout_image_exists(const std::filesystem::path& root, std::string_view exam_code, std::string_view image_name) {
  const auto path = handout_image_path(root, exam_code, image_name);
  if (!path) return false;
  std::error_code ec;
  // With the error code passed, a failed lookup gives false instead of throwing; a directory of
  // that name does not count either.
  return std::filesystem::is_regular_file(*path, ec);
}

std::optional<std::pair<Json, Meta>> read_handout_blocks(const std::filesystem::path& root,
                                                         const common::AesGcm& cipher, std::string_view exam_code,
                                                         std::string_view user_id, std::string_view handout_id) {
  auto meta = read_handout_meta(root, cipher, exam_code, user_id, handout_id);
  if (!meta) return std::nullopt;
  // One absent picture makes the whole handout count as not stored, and so does a picture name
  // that fails the safe-name rule. Names under "missing" are not checked here. Testing the files
  // first also spares decrypting a document that could not be used.
  for (const auto& image : meta->images) {
    if (!handout_image_exists(root, exam_code, image)) return std::nullopt;
  }
  const auto paths = handout_doc_paths(root, exam_code, user_id, handout_id);
  if (!paths) return std::nullopt;
  auto doc = read_sealed_document(cipher, paths->first);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto blocks = doc->find("blocks");
  if (blocks == doc->end() || !blocks->is_array()) return std::nullopt;
  return std::pair{std::move(*doc), std::move(*meta)};
}

HandoutDocRead read_handout_doc(const ContentStore& store, std::string_view user_id, const HandoutDocRow& row) {
  if (!row.doc_path.empty()) {
    // "<code>/v<version>/<name>.json", every part a safe name: anything else is never read.
    std::vector<std::string_view> parts;
    std::string_view rest = row.doc_path;
    for (;;) {
      // For "M1/v3/a.json" the rounds add "M1", "v3" and "a.json"; in the last one `slash` is npos
      // and substr takes all that is left. A doubled or leading slash adds an empty part, which
      // the safe-name rule refuses.
      const auto slash = rest.find('/');
      parts.push_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (parts.size() != 3) return Unavailable{};
    for (const auto part : parts) {
      if (!is_safe_path_component(part)) return Unavailable{};
    }
    if (!parts[2].ends_with(".json")) return Unavailable{};
    // The key is loaded only once the path has passed, so a malformed row never reaches the secret
    // store.
    auto key = load_vault_key(store);
    if (!key) return Unavailable{};
    const common::AesGcm cipher(*key);
    auto doc = read_sealed_document(cipher, store.root() / parts[0] / parts[1] / parts[2]);
    if (!doc) return Unavailable{};
    return FromBundle{std::move(*doc)};
  }
  auto key = load_vault_key(store);
  if (!key) return Unavailable{};
  const common::AesGcm cipher(*key);
  // The user id matters only on this branch: downloaded documents are kept per account, while a
  // bundle's document is the same for all.
  auto blocks = read_handout_blocks(store.root(), cipher, row.exam_code, user_id, row.id);
  if (!blocks) return Unavailable{};
  // The backend sends the hash beside the document, not in it; the reader sends it back with reports.
  blocks->first["hash"] = std::move(blocks->second.hash);
  return Stored{blocks->second.content_version, std::move(blocks->first)};
}

}  // namespace telv::content
