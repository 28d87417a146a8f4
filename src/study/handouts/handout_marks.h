#pragma once
// Highlights and bookmarks of handouts: one synced "handoutMarks" document per mark, written by
// the jobs behind the marks and bookmark routes. Each job is one write transaction that commits
// every outcome except a store failure.
#include "common/clock.h"
#include "common/random.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/handouts/handout_lookup.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace telv::store {
class Connection;
}
namespace telv::content {
class ContentStore;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxLiveHighlights = 500;
inline constexpr std::size_t kMaxLiveBookmarks = 500;

// The stamp of a changed mark or reading document: max(floor(now), floor(stored) + 1000), or
// floor(now) when the stored value is missing or reads as no time (the merge's reading: a number
// or date-time text); saturating at the int64 ends.
std::int64_t next_mark_time(const Json* stored, std::int64_t now_ms);

// A text member trimmed of Unicode white space and cut to its first `n` characters; nothing for
// a missing, non-text or blank value.
std::optional<std::string> clip_mark_text(const Json* value, std::size_t n);

// How a handout change ended (a store failure is the Result's error).
struct MarkDone { std::optional<std::string> id; };
struct MarkMalformed {};
struct MarkInvalid {};
struct MarkNotFound {};
struct MarkTooMany {};
using MarkOutcome = std::variant<MarkDone, MarkMalformed, MarkInvalid, MarkNotFound, MarkTooMany>;

struct MarkJobContext {
  std::shared_ptr<content::ContentStore> content;
  std::string user_id;
  std::int64_t now_ms = 0;
  common::RandomSource* random = nullptr;
};

using MarkResult = common::Result<MarkOutcome, store::StoreError>;

// "add", "color", "note" and "delete" of highlights, in their own write transaction.
MarkResult handout_marks_job(store::Connection& conn, const Json& body, const MarkJobContext& ctx);
// "add", "label" and "remove" of bookmarks, in their own write transaction.
MarkResult handout_bookmark_job(store::Connection& conn, const Json& body, const MarkJobContext& ctx);

// Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT"; only a store failure rolls back.
MarkResult in_write_transaction(store::Connection& conn, const std::function<MarkResult()>& body);

// A handout asked for by its own id, with its document; nothing when it is not installed and
// active under that very id or its document cannot be read.
struct LoadedHandout {
  ResolvedHandout handout;
  Json document;
  std::int64_t content_version = 0;  // the document's own when it carries one, else the bundle's
};
// The document of a resolved handout from the content store; nothing when it cannot be read.
std::optional<LoadedHandout> handout_document_of(ResolvedHandout resolved, const content::ContentStore& content,
                                                 const std::string& user_id);
common::Result<std::optional<LoadedHandout>, store::StoreError> handout_reading_document(store::Connection& conn,
                                                                                          const std::string& handout_id,
                                                                                          const MarkJobContext& ctx);

}  // namespace telv::study
