/*
 * Reads reading progress and marks from the rows table and answers questions about them. The
 * statements fetch whole kinds of documents, and the wanted handouts are picked by id in code.
 * Reading documents become a map of small summaries, and status, latest handout and resume choice
 * are pure functions over that map and an outline. Those functions depend on the order of the
 * entries, so outlines must be passed in book order.
 */
#include "study/handouts/reading_summaries.h"

#include "common/json_reader.h"
#include "store/connection.h"
#include "study/handouts/handout_lookup.h"
#include "study/handouts/mark_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telv::study {
namespace {

// Has no condition on deletion, so progress in a deleted reading document still counts.
constexpr std::string_view kReadingSql = "SELECT id, data FROM rows WHERE kind = 'handoutReading'";
// "+deleted_at" reads the kind's primary-key range in one pass instead of seeking every document
// found through the (kind, deleted_at) index; the order (by id) is the same.
constexpr std::string_view kTextMarksSql =
    "SELECT data FROM rows WHERE kind = 'handoutMarks' AND +deleted_at IS NULL "
    "AND json_extract(data, '$.kind') IN ('highlight', 'textbox')";
// Kept apart from the text marks because callers treat the two kinds differently; the plus sign
// serves the same purpose as above.
constexpr std::string_view kBookmarksSql =
    "SELECT data FROM rows WHERE kind = 'handoutMarks' AND +deleted_at IS NULL "
    "AND json_extract(data, '$.kind') = 'bookmark'";

// Like json_map_i64_or_zero, except that an infinity saturates instead of reading 0.
std::int64_t read_time(const Json* value) {
  if (value != nullptr && value->is_number_float() && std::isinf(value->get<double>())) {
    return value->get<double>() > 0 ? std::numeric_limits<std::int64_t>::max()
                                    : std::numeric_limits<std::int64_t>::min();
  }
  return json_map_i64_or_zero(value);
}

HandoutReadingSummary summary_of(const Json& doc) {
  HandoutReadingSummary s;
  // A last block of another type leaves the optional empty, and the handout then cannot count as
  // in progress or as the one read last.
  if (const Json* b = mark_member(doc, "lastBlockId"); b != nullptr && b->is_string()) s.last_block_id = b->get<std::string>();
  s.last_read_at = read_time(mark_member(doc, "lastReadAt"));
  const Json* c = mark_member(doc, "completedAt");
  // Even 0 or false counts as completed, since only an absent or null value means unfinished.
  s.completed = c != nullptr && !c->is_null();
  return s;
}

// Null means that the handout has no usable reading document. The pointer refers into the map and
// must not outlive it.
const HandoutReadingSummary* find_summary(const ReadingSummaries& summaries, const std::string& id) {
  auto it = summaries.find(id);
  return it == summaries.end() ? nullptr : &it->second;
}

// Shared by both mark queries. `drop_deleted` adds a check of the document's own "deletedAt" to
// the statement's check of the column.
common::Result<std::vector<Json>, store::StoreError> marks_for(store::Connection& conn, std::string_view sql,
                                                               const std::unordered_set<std::string>& ids,
                                                               bool drop_deleted) {
  auto st = conn.prepare_cached(sql);
  if (!st) return common::fail(std::move(st.error()));
  std::vector<Json> out;
  for (Json& doc : TELV_TRY(json_objects_of(*st))) {
    const Json* handout = mark_member(doc, "handoutId");
    // A mark whose handoutId is absent or not text belongs to no handout and is skipped.
    if (handout == nullptr || !handout->is_string() || !ids.contains(handout->get_ref<const std::string&>())) continue;
    if (drop_deleted && mark_deleted(doc)) continue;
    out.push_back(std::move(doc));
  }
  return out;
}

}  // namespace

common::Result<ReadingSummaries, store::StoreError> handout_reading_summaries(store::Connection& conn,
                                                                              const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  auto st = conn.prepare_cached(kReadingSql);
  if (!st) return common::fail(std::move(st.error()));
  ReadingSummaries out;
  while (true) {
    auto has = st->step();
    // A failing step or column read ends the whole call with its error, whereas a document that
    // does not parse is merely passed over below.
    if (!has) return common::fail(std::move(has.error()));
    if (!*has) break;
    auto id = st->column_text(0);
    if (!id) return common::fail(std::move(id.error()));
    auto text = st->column_text(1);
    if (!text) return common::fail(std::move(text.error()));
    // Tested before parsing, so the documents of other handouts cost no JSON work.
    if (!wanted.contains(*id)) continue;
    auto doc = common::read_json<Json>(*text);
    if (!doc || !doc->is_object()) continue;
    out[std::move(*id)] = summary_of(*doc);
  }
  return out;
}

std::string_view handout_reading_status(const ReadingSummaries& summaries, const std::string& id) {
  const HandoutReadingSummary* s = find_summary(summaries, id);
  if (s == nullptr) return "notStarted";
  // Completion wins over everything else: a completed handout is "read" even without a last block.
  if (s->completed) return "read";
  // A document without a last block still counts as "notStarted", although a summary exists.
  return s->last_block_id ? "inProgress" : "notStarted";
}

std::optional<std::string> latest_id_by_time(const std::vector<std::string>& ids, const ReadingSummaries& summaries) {
  const std::string* best = nullptr;
  std::int64_t best_at = 0;
  for (const auto& id : ids) {
    const HandoutReadingSummary* s = find_summary(summaries, id);
    if (s == nullptr || !s->last_block_id) continue;
    // The null test lets the first candidate win whatever its time, so a time of 0 or below is not
    // lost against the initial 0. Example: times 100, 250, 250 choose the second id, because an
    // equal time does not replace it.
    if (best == nullptr || s->last_read_at > best_at) {
      best = &id;
      best_at = s->last_read_at;
    }
  }
  return best == nullptr ? std::nullopt : std::optional<std::string>(*best);
}

Json handout_resume_object(const HandoutOutlineEntry& entry, const ReadingSummaries& summaries, bool next) {
  const HandoutReadingSummary* s = find_summary(summaries, entry.id);
  Json out = Json::object();
  out["id"] = entry.id;
  out["title"] = entry.label;
  out["next"] = next;
  // True only for a following handout with no summary at all. One that was opened before gets
  // "next" true but "upNext" false.
  out["upNext"] = next && s == nullptr;
  out["lastBlockId"] = s != nullptr && s->last_block_id ? Json(*s->last_block_id) : Json(nullptr);
  out["status"] = handout_reading_status(summaries, entry.id);
  return out;
}

// Example with A, B, C in order and B given: an unfinished B is returned itself; a completed B
// leads to C if C is unfinished. A is never considered, even when unfinished, so callers that want
// it must search again, as subject_next does.
std::optional<Json> handout_resume_entry(const std::vector<HandoutOutlineEntry>& entries, const std::string& id,
                                         const ReadingSummaries& summaries) {
  auto unfinished = [&](const HandoutOutlineEntry& e) {
    const HandoutReadingSummary* s = find_summary(summaries, e.id);
    return s == nullptr || !s->completed;
  };
  auto at = std::find_if(entries.begin(), entries.end(), [&](const HandoutOutlineEntry& e) { return e.id == id; });
  if (at == entries.end()) return std::nullopt;
  if (unfinished(*at)) return handout_resume_object(*at, summaries, false);
  // `at` is known not to be the end here, so stepping past it is valid; for the last entry the
  // range is empty and nothing is found.
  auto later = std::find_if(std::next(at), entries.end(), unfinished);
  if (later == entries.end()) return std::nullopt;
  return handout_resume_object(*later, summaries, true);
}

std::optional<std::string> handout_place_label(const std::vector<HandoutOutlineEntry>& entries, const std::string& id) {
  std::int64_t chapter = 0;
  const HandoutOutlineEntry* last_counted = nullptr;
  for (const auto& e : entries) {
    // Quick references take no chapter number and do not break a run: topics T1, quick reference,
    // T1, T2 give chapters 1, none, 1, 2.
    if (e.kind == "quick_reference") {
      if (e.id == id) return std::string("Quick Reference");
      continue;
    }
    // Only neighbouring entries are compared, so T1, T2, T1 makes three chapters. Neighbours
    // without a topic id count as the same topic.
    if (chapter == 0 || last_counted == nullptr || e.topic_id != last_counted->topic_id) ++chapter;
    last_counted = &e;
    if (e.id == id) return "Chapter " + std::to_string(chapter) + ", " + e.topic_name.value_or("");
  }
  return std::nullopt;
}

common::Result<std::vector<Json>, store::StoreError> live_text_marks_for_handouts(
    store::Connection& conn, const std::unordered_set<std::string>& ids) {
  // With false, a deletion noted only inside the document does not remove the mark here; the notes
  // report tests for that itself.
  return marks_for(conn, kTextMarksSql, ids, false);
}

common::Result<std::vector<Json>, store::StoreError> live_bookmarks_for_handouts(
    store::Connection& conn, const std::unordered_set<std::string>& ids) {
  return marks_for(conn, kBookmarksSql, ids, true);
}

std::vector<std::string> outline_ids(const std::vector<HandoutOutlineEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

std::vector<std::vector<HandoutOutlineEntry>> group_by_subject(const std::vector<HandoutOutlineEntry>& entries) {
  std::vector<std::vector<HandoutOutlineEntry>> groups;
  for (const auto& e : entries) {
    // Starts a group when the subject changes. Subjects A, A, B, A give three groups, so an
    // outline must keep a subject's entries together. The entry is added right after, so no group
    // stays empty and callers may use front().
    if (groups.empty() || groups.back().front().subject_id != e.subject_id) groups.emplace_back();
    groups.back().push_back(e);
  }
  return groups;
}

}  // namespace telv::study
