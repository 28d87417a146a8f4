#include "syncformat/blob_refs.h"

#include <re2/re2.h>

#include <set>

namespace telv::syncformat {
namespace {

constexpr std::string_view kImageExts = "webp|jpe?g|png|gif|heic";
constexpr std::string_view kImageOrPdfExts = "pdf|webp|jpe?g|png|gif|heic";

bool is_owner_id(std::string_view s) {
  if (s.empty() || s.size() > 100) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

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
  const char* member = nullptr;
  FileStore store{};
  if (kind == "aiQuizzes") {
    store = FileStore::quiz, member = "id";
  } else if (kind == "flashcards") {
    store = FileStore::deck, member = "deckId";
  } else if (kind == "tutorAttachments") {
    store = FileStore::attachment, member = "id";
  } else {
    return std::nullopt;
  }
  Json owner = nullptr;
  if (data.is_object()) {
    auto it = data.find(member);
    if (it != data.end()) owner = *it;
  }
  return std::pair{store, std::move(owner)};
}

std::optional<RowFileRefs> row_file_refs(std::string_view kind, const Json& data) {
  auto owner = row_file_owner(kind, data);
  if (!owner || !owner->second.is_string()) return std::nullopt;
  const auto& id = owner->second.get_ref<const std::string&>();
  if (!is_owner_id(id)) return std::nullopt;
  const std::string_view exts = owner->first == FileStore::attachment ? kImageOrPdfExts : kImageExts;
  const RE2 search("(" + RE2::QuoteMeta(id) + "/[A-Za-z0-9_-]{1,80}\\.(?:" + std::string(exts) + "))");
  std::set<std::string> found;
  for (const auto& [key, value] : data.items()) {
    if (!value.is_string()) continue;
    const auto& text = value.get_ref<const std::string&>();
    if (text.find(id) == std::string::npos) continue;
    re2::StringPiece rest = piece(text);
    std::string match;
    while (RE2::FindAndConsume(&rest, search, &match)) found.insert(match);
  }
  if (found.empty()) return std::nullopt;
  return RowFileRefs{owner->first, std::vector<std::string>(found.begin(), found.end())};
}

}  // namespace telv::syncformat
