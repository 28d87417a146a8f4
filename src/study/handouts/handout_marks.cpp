/*
 * Adds, changes and removes highlights and bookmarks, which share the row kind "handoutMarks" and
 * are told apart by their "kind" member. Each job opens a write transaction, reads "op" from the
 * body and hands over to one handler, which checks the body, loads what it needs and writes the
 * whole mark back. Adding needs the handout's document to locate the block; later changes start
 * from the stored mark. Removal sets "deletedAt" and keeps the row. Refusals such as MarkInvalid
 * are ordinary outcomes, while store failures travel as errors.
 */
#include "study/handouts/handout_marks.h"

#include "common/json_numbers.h"
#include "common/saturating.h"
#include "common/uuid.h"
#include "content/handout_doc.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "study/common/synced_time.h"
#include "study/common/unicode_text.h"
#include "study/common/values.h"
#include "study/quiz/session_history.h"

#include <cmath>

namespace telv::study {
namespace {

// The three text limits count code points, as clip_mark_text does, and longer text is cut rather
// than refused.
constexpr std::size_t kNoteChars = 2000;
constexpr std::size_t kLabelChars = 80;
constexpr std::size_t kHeadingChars = 200;
// A request with more ids than this is malformed as a whole; the list is not shortened.
constexpr std::size_t kMaxRemovals = 50;

const Json* marks_member(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> uuid_member(const Json& body, const char* key) {
  const Json* v = marks_member(body, key);
  if (v == nullptr || !v->is_string() || !common::is_uuid_text(v->get_ref<const std::string&>())) return std::nullopt;
  return v->get<std::string>();
}

// A JSON integer within int64; a float (even a whole one) or a larger integer counts as absent.
std::optional<std::int64_t> int_member(const Json& body, const char* key) { return json_exact_i64(marks_member(body, key)); }

// ASCII only, so bytes and characters are the same count here. An empty string passes, which is
// why block_id_member tests for it separately.
bool chars_in(const std::string& s, std::size_t max, bool upper_and_dot) {
  if (s.size() > max) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    (upper_and_dot && ((c >= 'A' && c <= 'Z') || c == '.'));
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> block_id_member(const Json& body) {
  const Json* v = marks_member(body, "blockId");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (s.empty() || !chars_in(s, 16, false)) return std::nullopt;
  return s;
}

// A missing "deletedAt" and a null one both mean live; new_mark writes the null.
bool is_live(const Json& doc) {
  auto it = doc.find("deletedAt");
  return it == doc.end() || it->is_null();
}

bool kind_is(const Json& doc, std::string_view kind) {
  auto it = doc.find("kind");
  return it != doc.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
}

// Null, missing and non-text members all read as nothing, so a stored null note equals a cleared
// one when the two are compared.
std::optional<std::string> text_of(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json* updated_at(const Json& doc) {
  auto it = doc.find("updatedAt");
  return it == doc.end() ? nullptr : &*it;
}

// The stored live mark of this kind, or nothing.
common::Result<std::optional<Json>, store::StoreError> live_mark(store::Connection& conn, const std::string& id,
                                                                 std::string_view kind) {
  auto row = store::rows_get(conn, "handoutMarks", id);
  if (!row) return common::fail(std::move(row.error()));
  // The kind is part of the lookup, so a highlight's id sent to a bookmark operation is answered
  // as not found, just like a deleted mark.
  if (!*row || !(*row)->data.is_object() || !is_live((*row)->data) || !kind_is((*row)->data, kind)) {
    return std::optional<Json>{};
  }
  return std::optional<Json>(std::move((*row)->data));
}

// The rows hold highlights and bookmarks together, so each is tested for its kind; the two limits
// are counted apart.
common::Result<std::size_t, store::StoreError> live_count(store::Connection& conn, const std::string& handout_id,
                                                          std::string_view kind) {
  auto rows = handout_rows_of_kind(conn, "handoutMarks", handout_id);
  if (!rows) return common::fail(std::move(rows.error()));
  std::size_t n = 0;
  for (const Json& r : *rows) {
    if (kind_is(r, kind) && is_live(r)) ++n;
  }
  return n;
}

// The shared shape of both kinds. A bookmark keeps its label in "note" and its heading in
// "snapshot", where a highlight has its note and the quoted text. Both timestamps start out equal.
Json new_mark(const std::string& id, const LoadedHandout& h, const std::string& block_id, const std::string& block_hash,
              std::string_view kind, std::string anchor, std::int64_t color, std::optional<std::string> note,
              std::optional<std::string> snapshot, std::int64_t at) {
  Json m = Json::object();
  m["id"] = id;
  m["handoutId"] = h.handout.entry.id;
  m["blockId"] = block_id;
  m["blockHash"] = block_hash;
  m["kind"] = std::string(kind);
  m["anchorJson"] = std::move(anchor);
  m["color"] = color;
  m["note"] = note ? Json(std::move(*note)) : Json(nullptr);
  m["snapshot"] = snapshot ? Json(std::move(*snapshot)) : Json(nullptr);
  m["contentVersion"] = h.content_version;
  m["createdAt"] = at;
  m["updatedAt"] = at;
  m["deletedAt"] = nullptr;
  return m;
}

common::Result<void, store::StoreError> put_mark(store::Connection& conn, const std::string& id, Json doc) {
  return store::rows_put_merged(conn, "handoutMarks", id, std::move(doc));
}

// Checks run from cheap to costly: the body's shape, the colour, then the document, the range, and
// last the count of live highlights. Nothing is written until all of them have passed.
MarkResult add_highlight(store::Connection& conn, const Json& body, const MarkJobContext& ctx) {
  auto handout_id = uuid_member(body, "handoutId");
  auto block_id = block_id_member(body);
  const Json* path = marks_member(body, "path");
  auto start = int_member(body, "start");
  auto end = int_member(body, "end");
  auto color = int_member(body, "color");
  // A missing member or one of the wrong type is malformed; a well-formed value that does not fit,
  // such as colour 4 or a path naming no unit, is invalid.
  if (!handout_id || !block_id || path == nullptr || !path->is_string() ||
      !chars_in(path->get_ref<const std::string&>(), 40, true) || !start || !end || !color) {
    return MarkMalformed{};
  }
  if (*color < 0 || *color > 3) return MarkInvalid{};
  auto loaded = handout_reading_document(conn, *handout_id, ctx);
  if (!loaded) return common::fail(std::move(loaded.error()));
  if (!*loaded) return MarkNotFound{};
  const Json* block = find_block_by_id(document_blocks((*loaded)->document), *block_id);
  if (block == nullptr) return MarkInvalid{};
  auto anchor = handout_block_text(*block, path->get_ref<const std::string&>(), *start, *end);
  if (!anchor) return MarkInvalid{};
  // A reference into the anchor, still used for the snapshot below. ordered_json keeps its members
  // in a vector, so adding a member to the anchor before that use could leave the reference
  // dangling.
  const Json& quote = (*anchor)["quote"];
  // A range covering only white space is refused, since its quote would show nothing.
  if (!quote.is_string() || trim_unicode_white_space(quote.get_ref<const std::string&>()).empty()) return MarkInvalid{};
  // Counting and writing happen in the same immediate transaction, so no other connection can add
  // a mark between the two and push the total over the limit.
  auto count = live_count(conn, (*loaded)->handout.entry.id, "highlight");
  if (!count) return common::fail(std::move(count.error()));
  if (*count >= kMaxLiveHighlights) return MarkTooMany{};
  const std::string id = common::uuid_v4(*ctx.random);
  Json mark = new_mark(id, **loaded, (*anchor)["blockId"].get<std::string>(), (*anchor)["blockHash"].get<std::string>(),
                       "highlight", json_text(*anchor), *color, clip_mark_text(marks_member(body, "note"), kNoteChars),
                       quote.get<std::string>(), floor_to_second(ctx.now_ms));
  if (auto w = put_mark(conn, id, std::move(mark)); !w) return common::fail(std::move(w.error()));
  return MarkDone{id};
}

// Handles "color", "note" and "delete" on a live highlight. The stored mark is taken as the
// starting point, so members not touched here are written back as they were.
MarkResult change_highlight(store::Connection& conn, const std::string& op, const Json& body,
                            const MarkJobContext& ctx) {
  auto id = uuid_member(body, "id");
  if (!id) return MarkMalformed{};
  auto stored = live_mark(conn, *id, "highlight");
  if (!stored) return common::fail(std::move(stored.error()));
  if (!*stored) return MarkNotFound{};
  Json mark = std::move(**stored);
  auto handout_id = text_of(mark, "handoutId");
  if (!handout_id) return MarkNotFound{};
  // Only whether the handout is found matters here; the result is not used further. A highlight
  // whose handout is no longer active or installed is therefore answered as not found and stays
  // unchanged.
  auto resolved = handout_resolve(conn, *handout_id);
  if (!resolved) return common::fail(std::move(resolved.error()));
  if (!*resolved) return MarkNotFound{};
  // Taken from the old "updatedAt" before the mark is altered, and shared by "deletedAt" and
  // "updatedAt" on a delete.
  const std::int64_t t = next_mark_time(updated_at(mark), ctx.now_ms);
  if (op == "color") {
    auto color = int_member(body, "color");
    if (!color) return MarkMalformed{};
    if (*color < 0 || *color > 3) return MarkInvalid{};
    auto old = int_member(mark, "color");
    // Choosing the colour already stored succeeds without a write, so "updatedAt" does not move. A
    // stored mark without a readable colour has nothing to compare and is written.
    if (old && *old == *color) return MarkDone{*id};
    mark["color"] = *color;
  } else if (op == "note") {
    // A missing, non-text or blank note clears the stored one. The comparison uses the clipped
    // text: a note of 2001 characters whose first 2000 match the stored note is no change.
    auto note = clip_mark_text(marks_member(body, "note"), kNoteChars);
    if (note == text_of(mark, "note")) return MarkDone{*id};
    mark["note"] = note ? Json(std::move(*note)) : Json(nullptr);
  } else {
    // Reached only for "delete", as handout_marks_job passes on just the three operations; a new
    // one added there needs its own branch here, or it would delete.
    mark["deletedAt"] = t;
  }
  mark["updatedAt"] = t;
  if (auto w = put_mark(conn, *id, std::move(mark)); !w) return common::fail(std::move(w.error()));
  return MarkDone{*id};
}

MarkResult add_bookmark(store::Connection& conn, const Json& body, const MarkJobContext& ctx) {
  auto handout_id = uuid_member(body, "handoutId");
  auto block_id = block_id_member(body);
  if (!handout_id || !block_id) return MarkMalformed{};
  auto loaded = handout_reading_document(conn, *handout_id, ctx);
  if (!loaded) return common::fail(std::move(loaded.error()));
  if (!*loaded) return MarkNotFound{};
  const Json* blocks = document_blocks((*loaded)->document);
  // The index is needed for the anchor as well as the block, so the search is done here instead of
  // through find_block_by_id, which returns only a pointer. The first block with the id wins.
  std::optional<std::size_t> position;
  for (std::size_t i = 0; blocks != nullptr && i < blocks->size(); ++i) {
    const Json& b = (*blocks)[i];
    if (b.is_object() && text_of(b, "id") == *block_id) {
      position = i;
      break;
    }
  }
  if (!position) return MarkInvalid{};
  auto count = live_count(conn, (*loaded)->handout.entry.id, "bookmark");
  if (!count) return common::fail(std::move(count.error()));
  if (*count >= kMaxLiveBookmarks) return MarkTooMany{};
  const std::string id = common::uuid_v4(*ctx.random);
  // A bookmark marks a whole block, so its anchor holds just the index, for example {"i":3} for
  // the fourth block; the block's id is stored beside it.
  Json anchor = Json::object();
  anchor["i"] = *position;
  // A block without a text "h" gets an empty hash, and the colour is fixed at 0 because bookmarks
  // take none from the body.
  Json mark = new_mark(id, **loaded, *block_id, text_of((*blocks)[*position], "h").value_or(""), "bookmark",
                       json_text(anchor), 0, clip_mark_text(marks_member(body, "label"), kLabelChars),
                       clip_mark_text(marks_member(body, "heading"), kHeadingChars), floor_to_second(ctx.now_ms));
  if (auto w = put_mark(conn, id, std::move(mark)); !w) return common::fail(std::move(w.error()));
  return MarkDone{id};
}

MarkResult label_bookmark(store::Connection& conn, const Json& body, const MarkJobContext& ctx) {
  auto id = uuid_member(body, "id");
  if (!id) return MarkMalformed{};
  auto stored = live_mark(conn, *id, "bookmark");
  if (!stored) return common::fail(std::move(stored.error()));
  if (!*stored) return MarkNotFound{};
  Json mark = std::move(**stored);
  auto label = clip_mark_text(marks_member(body, "label"), kLabelChars);
  // Compared after clipping; an unchanged label succeeds without a write and leaves "updatedAt"
  // alone.
  if (label == text_of(mark, "note")) return MarkDone{*id};
  mark["updatedAt"] = next_mark_time(updated_at(mark), ctx.now_ms);
  mark["note"] = label ? Json(std::move(*label)) : Json(nullptr);
  if (auto w = put_mark(conn, *id, std::move(mark)); !w) return common::fail(std::move(w.error()));
  return MarkDone{*id};
}

MarkResult remove_bookmarks(store::Connection& conn, const Json& body, const MarkJobContext& ctx) {
  auto handout_id = uuid_member(body, "handoutId");
  const Json* ids = marks_member(body, "ids");
  if (!handout_id || ids == nullptr || !ids->is_array() || ids->empty() || ids->size() > kMaxRemovals) {
    return MarkMalformed{};
  }
  // All ids are checked before the first one is removed, so a malformed entry at the end of the
  // list cannot leave a half-done removal to be committed.
  for (const Json& id : *ids) {
    if (!id.is_string() || !common::is_uuid_text(id.get_ref<const std::string&>())) return MarkMalformed{};
  }
  for (const Json& id : *ids) {
    auto stored = live_mark(conn, id.get<std::string>(), "bookmark");
    if (!stored) return common::fail(std::move(stored.error()));
    // Ids that are unknown, already deleted, of another kind or from another handout are passed
    // over, and the request still succeeds. An id listed twice is removed once: the second pass
    // finds it deleted.
    if (!*stored || text_of(**stored, "handoutId") != *handout_id) continue;
    Json mark = std::move(**stored);
    const std::int64_t t = next_mark_time(updated_at(mark), ctx.now_ms);
    mark["deletedAt"] = t;
    mark["updatedAt"] = t;
    if (auto w = put_mark(conn, id.get<std::string>(), std::move(mark)); !w) return common::fail(std::move(w.error()));
  }
  return MarkDone{};
}

std::optional<std::string> op_of(const Json& body) {
  const Json* op = marks_member(body, "op");
  if (op == nullptr || !op->is_string()) return std::nullopt;
  return op->get<std::string>();
}

}  // namespace

// Takes the stored time into account as well as the clock, so callers pass the old "updatedAt"
// before replacing it.
std::int64_t next_mark_time(const Json* stored, std::int64_t now_ms) {
  return edit_stamp_after(synced_time_ms(stored), now_ms);
}

// Trims before cutting, so leading white space does not use up the limit: "  abc " with n = 2
// gives "ab". Blank text gives nothing instead of an empty string.
std::optional<std::string> clip_mark_text(const Json* value, std::size_t n) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string trimmed = trim_unicode_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return first_code_points(trimmed, n);
}

// Commits only when the body returns an outcome; a store error leaves before the commit. A refusal
// is an outcome too and is committed, so handlers must settle their refusals before their first
// write, as those here do. If the commit itself fails, its error replaces the outcome.
MarkResult in_write_transaction(store::Connection& conn, const std::function<MarkResult()>& body) {
  auto tx = store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate);
  if (!tx) return common::fail(std::move(tx.error()));
  auto outcome = body();
  if (!outcome) return outcome;
  if (auto c = tx->commit(); !c) return common::fail(std::move(c.error()));
  return outcome;
}

std::optional<LoadedHandout> handout_document_of(ResolvedHandout resolved, const content::ContentStore& content,
                                                 const std::string& user_id) {
  // Copied out first, because `resolved` is moved into the result below. The version kept with the
  // document is that of the source it came from: the bundle's for a bundled document, the stored
  // one's otherwise.
  const std::int64_t bundle_version = resolved.bundle_version;
  auto read = content::read_handout_doc(
      content, user_id,
      content::HandoutDocRow{resolved.entry.id, resolved.exam_code, resolved.entry.doc_path, std::nullopt, bundle_version});
  if (auto* bundled = std::get_if<content::FromBundle>(&read)) {
    return LoadedHandout{std::move(resolved), std::move(bundled->document), bundle_version};
  }
  if (auto* stored = std::get_if<content::Stored>(&read)) {
    const std::int64_t version = stored->content_version;
    return LoadedHandout{std::move(resolved), std::move(stored->document), version};
  }
  // Any other answer of the reader counts as no document, which the add operations report as
  // MarkNotFound.
  return std::nullopt;
}

common::Result<std::optional<LoadedHandout>, store::StoreError> handout_reading_document(store::Connection& conn,
                                                                                          const std::string& handout_id,
                                                                                          const MarkJobContext& ctx) {
  auto resolved = handout_resolve(conn, handout_id);
  if (!resolved) return common::fail(std::move(resolved.error()));
  // handout_resolve also accepts a subtopic id, and the comparison rules that out: marks are added
  // only under the handout's own id. Without a content store there is no document to read, so that
  // too gives nothing.
  if (!*resolved || (*resolved)->entry.id != handout_id || !ctx.content) return std::optional<LoadedHandout>{};
  return handout_document_of(std::move(**resolved), *ctx.content, ctx.user_id);
}

// The operation is chosen inside the transaction, so even an unknown "op" opens one before being
// answered as malformed.
MarkResult handout_marks_job(store::Connection& conn, const Json& body, const MarkJobContext& ctx) {
  return in_write_transaction(conn, [&]() -> MarkResult {
    auto op = op_of(body);
    if (!op) return MarkMalformed{};
    if (*op == "add") return add_highlight(conn, body, ctx);
    if (*op == "color" || *op == "note" || *op == "delete") return change_highlight(conn, *op, body, ctx);
    return MarkMalformed{};
  });
}

// Accepts its own set of operations; "delete" belongs to highlights and is malformed here, where
// "remove" takes a list of ids.
MarkResult handout_bookmark_job(store::Connection& conn, const Json& body, const MarkJobContext& ctx) {
  return in_write_transaction(conn, [&]() -> MarkResult {
    auto op = op_of(body);
    if (!op) return MarkMalformed{};
    if (*op == "add") return add_bookmark(conn, body, ctx);
    if (*op == "label") return label_bookmark(conn, body, ctx);
    if (*op == "remove") return remove_bookmarks(conn, body, ctx);
    return MarkMalformed{};
  });
}

}  // namespace telv::study
