/*
 * Links documents to the files and long texts that travel apart from them as blobs named by hash.
 * On the way out, row_file_refs finds the file names in a document's text, and add_wire_files
 * looks them up in the local table and lists the known ones under "_files". On the way in,
 * pulled_row_files reads that member back with its names checked, and inline_row_blobs restores
 * the remaining members. The kind decides both the store and the owner member, and the owner id
 * must begin each file name.
 */
#include "syncformat/blob_refs.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "syncformat/canonical_json.h"
#include "syncformat/wire_row.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

namespace telv::syncformat {
namespace {

// row_file_refs splices these lists into its search, while the two whole-name tests spell out the
// same extensions in their own patterns. A new extension has to go into all of them and into
// mime_for_name, which otherwise answers "image/jpeg".
constexpr std::string_view kImageExts = "webp|jpe?g|png|gif|heic";
constexpr std::string_view kImageOrPdfExts = "pdf|webp|jpe?g|png|gif|heic";

// Accepts the same characters and length as the owner part of the whole-name patterns, so an id
// refused here could not begin a valid file name.
bool is_owner_id(std::string_view s) {
  if (s.empty() || s.size() > 100) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// Whether `text` holds "<id>/" anywhere.
bool mentions_owner_path(std::string_view text, std::string_view id) {
  // Steps on by one character rather than by the id's length, so overlapping hits count: in "aaa/"
  // the id "aa" fails at 0, where an "a" follows, and succeeds at 1.
  for (auto pos = text.find(id); pos != std::string_view::npos; pos = text.find(id, pos + 1)) {
    if (pos + id.size() < text.size() && text[pos + id.size()] == '/') return true;
  }
  return false;
}

// The member naming a document's owner, and the store of its files; null for kinds without files.
const char* owner_member(std::string_view kind, FileStore& store) {
  // The comma operator stores the file store first and then returns the member name; for an
  // unlisted kind `store` is left as the caller set it.
  if (kind == "aiQuizzes") return store = FileStore::quiz, "id";
  if (kind == "flashcards") return store = FileStore::deck, "deckId";
  if (kind == "tutorAttachments") return store = FileStore::attachment, "id";
  return nullptr;
}

}  // namespace

std::string_view file_store_name(FileStore store) {
  switch (store) {
    case FileStore::quiz: return "quiz";
    case FileStore::deck: return "deck";
    case FileStore::avatar: return "avatar";
    case FileStore::attachment: return "attachment";
  }
  return "";
}

bool is_externalisable_file_name(std::string_view name) {
  // Compiled once on first use and shared read-only by every thread.
  static const RE2 pattern("^[A-Za-z0-9_-]{1,100}/[A-Za-z0-9_-]{1,80}\\.(?:webp|jpe?g|png|gif|heic)$");
  return RE2::FullMatch(piece(name), pattern);
}

std::optional<std::pair<FileStore, Json>> row_file_owner(std::string_view kind, const Json& data) {
  FileStore store{};
  const char* member = owner_member(kind, store);
  if (member == nullptr) return std::nullopt;
  // Stays null when the member is absent or `data` is no object, so a caller must test for a
  // string before using it as an owner.
  Json owner = nullptr;
  if (data.is_object()) {
    auto it = data.find(member);
    if (it != data.end()) owner = *it;
  }
  return std::pair{store, std::move(owner)};
}

std::optional<RowFileRefs> row_file_refs(std::string_view kind, const Json& data) {
  FileStore store{};
  const char* member = owner_member(kind, store);
  if (member == nullptr || !data.is_object()) return std::nullopt;
  const auto owner = data.find(member);
  if (owner == data.end() || !owner->is_string()) return std::nullopt;
  const auto& id = owner->get_ref<const std::string&>();
  if (!is_owner_id(id)) return std::nullopt;
  const std::string_view exts = store == FileStore::attachment ? kImageOrPdfExts : kImageExts;
  // Most documents name no file: the pattern is compiled only once a member mentions "<owner>/",
  // which every match begins with (the owner member itself holds the id without the slash).
  std::optional<RE2> search;
  std::set<std::string> found;
  for (const auto& [key, value] : data.items()) {
    if (!value.is_string()) continue;
    const auto& text = value.get_ref<const std::string&>();
    if (!mentions_owner_path(text, id)) continue;
    if (!search) {
      // The outer group captures the whole name, because FindAndConsume fills `match` from the
      // first group; the extension group is therefore non-capturing.
      std::string pattern = "(";
      pattern.append(RE2::QuoteMeta(id)).append("/[A-Za-z0-9_-]{1,80}\\.(?:").append(exts).append("))");
      search.emplace(pattern);
    }
    // Each find moves `rest` past its match. With owner "q1", the text "q1/b.png, q1/a.png,
    // q1/b.png" matches three times, and the set keeps "q1/a.png" and "q1/b.png" in that order.
    re2::StringPiece rest = piece(text);
    std::string match;
    while (RE2::FindAndConsume(&rest, *search, &match)) found.insert(match);
  }
  if (found.empty()) return std::nullopt;
  return RowFileRefs{store, std::vector<std::string>(found.begin(), found.end())};
}

Json blob_ref(std::string_view sha) {
  Json ref = Json::object();
  ref["$blob"] = std::string(sha);
  return ref;
}

std::optional<std::string> blob_ref_id(const Json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const auto it = value.find("$blob");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const auto& id = it->get_ref<const std::string&>();
  if (!is_sha256_hex(id)) return std::nullopt;
  return id;
}

bool is_category_file_name(FileStore store, std::string_view name) {
  if (store != FileStore::attachment) return is_externalisable_file_name(name);
  static const RE2 pattern("^[A-Za-z0-9_-]{1,100}/[A-Za-z0-9_-]{1,80}\\.(?:pdf|webp|jpe?g|png|gif|heic)$");
  return RE2::FullMatch(piece(name), pattern);
}

std::string sha256_hex(common::ByteView bytes) { return common::hex_lower(common::sha256(bytes)); }
std::string sha256_hex(std::string_view text) { return sha256_hex(common::as_bytes(text)); }

// Hash and size both come from the canonical text, so the order of members in memory affects
// neither. The size counts UTF-8 bytes, so the string "é" measures 4 with its quotes.
std::string wire_hash(const Json& data) { return sha256_hex(canonical_json_string(data)); }
std::uint64_t wire_size(const Json& data) { return canonical_json_string(data).size(); }

std::string mime_for_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // Without a dot the whole name is taken as the extension, so "png" alone gives "image/png".
  std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  // Folds only ASCII letters, which keeps the result independent of the locale.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (ext == "webp") return "image/webp";
  if (ext == "heic") return "image/heic";
  if (ext == "pdf") return "application/pdf";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  return "image/jpeg";
}

std::vector<FileBlob> add_wire_files(std::string_view kind, const Json& stored, Json& wire, const FileRefTable& table,
                                     std::vector<std::string>& row_shas) {
  std::vector<FileBlob> added;
  const auto refs = row_file_refs(kind, stored);
  if (!refs || !wire.is_object()) return added;
  const std::string store_name(file_store_name(refs->store));
  Json files = Json::object();
  for (const auto& name : refs->names) {
    const auto it = table.find(std::pair{store_name, name});
    if (it == table.end()) continue;  // this device has no record of the file
    const auto& [sha, size] = it->second;
    // Blobs are counted by content, not by name: two names with the same bytes share one id and
    // take one place in the row.
    const bool known = std::find(row_shas.begin(), row_shas.end(), sha) != row_shas.end();
    // Goes on instead of stopping, since a later name may reuse an id the row already has. With
    // 256 ids taken, such a name is still listed while one with a new id is not.
    if (!known && row_shas.size() >= max_row_blobs) continue;
    files[name] = blob_ref(sha);
    // The second name for a known blob gets its "_files" entry but no further FileBlob.
    if (!known) {
      row_shas.push_back(sha);
      added.push_back(FileBlob{name, sha, size, refs->store});
    }
  }
  // An empty "_files" would alter the canonical text, and so the hash, of a document that has no
  // files to send.
  if (!files.empty()) wire["_files"] = std::move(files);
  return added;
}

bool wire_avatar(Json& settings_row) {
  if (!settings_row.is_object()) return false;
  const auto it = settings_row.find("avatarSha");
  // An avatar already turned into a reference is an object, not a string, so a second call returns
  // false and leaves it alone.
  if (it == settings_row.end() || !it->is_string() || !is_sha256_hex(it->get_ref<const std::string&>())) return false;
  *it = blob_ref(it->get<std::string>());
  return true;
}

std::vector<std::pair<std::string, std::string>> pulled_row_files(std::string_view kind, const Json& data) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto owner = row_file_owner(kind, data);
  if (!owner || !owner->second.is_string() || !data.is_object()) return out;
  const auto files = data.find("_files");
  if (files == data.end() || !files->is_object()) return out;
  // The slash is part of the prefix, so owner "q1" does not claim "q10/a.png".
  const std::string prefix = owner->second.get<std::string>() + "/";
  for (const auto& [name, value] : files->items()) {
    auto sha = blob_ref_id(value);
    // The names come from the pulled row, so each must have the owner's prefix and match the
    // store's pattern, which allows a single slash and no dot except the one before the extension.
    // A failing entry is skipped and the others are still returned.
    if (!sha || !name.starts_with(prefix) || !is_category_file_name(owner->first, name)) continue;
    out.emplace_back(name, std::move(*sha));
  }
  return out;
}

Json inline_row_blobs(const Json& members, bool is_settings_row,
                      const std::map<std::string, std::string, std::less<>>& texts) {
  Json out = Json::object();
  if (!members.is_object()) return out;
  for (const auto& [name, value] : members.items()) {
    if (name == "_files") continue;
    auto sha = blob_ref_id(value);
    if (!sha) {
      // Also taken by an object that has other members beside "$blob", which counts as ordinary
      // data.
      out[name] = value;
    } else if (is_settings_row && name == "avatarSha") {
      out[name] = std::move(*sha);
    } else if (const auto t = texts.find(*sha); t != texts.end()) {
      out[name] = t->second;
    } else {
      // The member stays, with null as its value, so a text that was not supplied can be told from
      // a member the row never had.
      out[name] = nullptr;
    }
  }
  return out;
}

}  // namespace telv::syncformat
