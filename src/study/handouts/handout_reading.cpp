/*
 * Keeps the reading record of a handout: the last block, the blocks read and the times of
 * completion, clearing and change. Each change reads the stored row, normalises it with
 * handout_reading_view, overwrites the members concerned and writes it back through put_reading.
 * If nothing would change, the code returns MarkDone without a write, so the stamps stay as they
 * are. The two job functions open their own write transaction around the read and the write,
 * whereas handout_set_read_state opens none and relies on its caller's.
 */
#include "study/handouts/handout_reading.h"

#include "common/json_numbers.h"
#include "common/saturating.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "study/common/synced_time.h"
#include "study/common/values.h"
#include "study/quiz/session_history.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace telv::study {
namespace {

// Accepts a null document, so callers can pass an absent record straight through. A member holding
// JSON null comes back as a non-null pointer, which is why present() exists; the pointer is valid
// only as long as the document.
const Json* field(const Json* doc, const char* key) {
  if (doc == nullptr || !doc->is_object()) return nullptr;
  auto it = doc->find(key);
  return it == doc->end() ? nullptr : &*it;
}

bool present(const Json* v) { return v != nullptr && !v->is_null(); }

// The merge keeps the earliest completion time that reads as one and drops any other value, so a
// completion another client wrote as something else is none: marking the handout read must stamp it.
bool completed(const Json* doc) { return synced_time_ms(field(doc, "completedAt")).has_value(); }

std::optional<std::string> text_field(const Json* doc, const char* key) {
  const Json* v = field(doc, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> int_field(const Json* doc, const char* key) { return json_exact_i64(field(doc, key)); }

// The ids of the blocks that are not pages, in document order ("" for a block without one).
std::vector<std::string> readable_ids(const Json& document) {
  std::vector<std::string> ids;
  const Json* blocks = document_blocks(document);
  if (blocks == nullptr) return ids;
  for (const Json& b : *blocks) {
    // Only an explicit "page" is skipped. A block without a text type gives nullopt here, which is
    // unequal to "page", so it counts as readable.
    if (b.is_object() && text_field(&b, "type") == std::optional<std::string>("page")) continue;
    ids.push_back(json_id_str(b));
  }
  return ids;
}

// Pages match too, unlike in readable_ids, so a reader's place may be a page. A block without a
// text id never matches, not even an empty `id`.
bool has_block(const Json& document, const std::string& id) {
  const Json* blocks = document_blocks(document);
  if (blocks == nullptr) return false;
  return std::any_of(blocks->begin(), blocks->end(),
                     [&](const Json& b) { return b.is_object() && text_field(&b, "id") == id; });
}

common::Result<void, store::StoreError> put_reading(store::Connection& conn, const std::string& id, Json doc) {
  return store::rows_put_merged(conn, "handoutReading", id, std::move(doc));
}

MarkResult mark_read(store::Connection& conn, const LoadedHandout& h, const std::optional<Json>& stored,
                     const std::optional<std::string>& block_id, std::int64_t now) {
  const std::string& id = h.handout.entry.id;
  const Json* old = stored ? &*stored : nullptr;
  if (block_id && !has_block(h.document, *block_id)) return MarkInvalid{};
  std::vector<std::string> ids = readable_ids(h.document);
  // The place is the block asked for, else the stored one, else the first readable block, else the
  // first block of a document made up of pages alone. This has to precede the sort below, which
  // changes what ids.front() is.
  std::optional<std::string> last = block_id;
  if (!last) last = text_field(old, "lastBlockId");
  if (!last && !ids.empty()) last = ids.front();
  if (!last) {
    const Json* blocks = document_blocks(h.document);
    if (blocks != nullptr && !blocks->empty()) last = json_id_str(blocks->front());
  }
  const auto total = static_cast<std::int64_t>(ids.size());
  // Sorting makes the stored text independent of document order: blocks b2, b1 and b1, b2 both
  // give ["b1","b2"], so merely moving blocks does not cause a write.
  std::sort(ids.begin(), ids.end());
  const std::string read_json = json_text(Json(ids));
  // All four must match to skip the write. If the document has gained a block since, the id list
  // and the total differ and the record is brought up to date.
  if (old != nullptr && completed(old) && text_field(old, "readBlocksJson") == read_json &&
      int_field(old, "totalBlocks") == total && text_field(old, "lastBlockId") == last) {
    return MarkDone{};
  }
  // One stamp serves both updatedAt and a new completedAt. It moves past the stored value even if
  // the clock is behind: stored 10000 and now 9500 give 11000.
  const std::int64_t m = next_mark_time(field(old, "updatedAt"), now);
  Json view = handout_reading_view(id, h.document, old);
  view["lastBlockId"] = last ? Json(*last) : Json(nullptr);
  view["readBlocksJson"] = read_json;
  view["totalBlocks"] = total;
  // Marking a finished handout read again keeps its first completion time.
  if (!completed(old)) view["completedAt"] = m;
  view["lastReadAt"] = next_mark_time(field(old, "lastReadAt"), now);
  view["updatedAt"] = m;
  if (auto w = put_reading(conn, id, std::move(view)); !w) return common::fail(std::move(w.error()));
  return MarkDone{};
}

MarkResult mark_unread(store::Connection& conn, const LoadedHandout& h, const std::optional<Json>& stored,
                       std::int64_t now) {
  if (!stored) return MarkDone{};
  const Json* old = &*stored;
  bool has_read = false;
  if (auto text = text_field(old, "readBlocksJson")) {
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // array and so counts as nothing read.
    const Json parsed = Json::parse(*text, nullptr, false);
    has_read = parsed.is_array() && std::any_of(parsed.begin(), parsed.end(), [](const Json& v) { return v.is_string(); });
  }
  // Tests for presence and not with completed(), so that a completedAt that does not read as a
  // time is still cleared.
  if (!has_read && !present(field(old, "completedAt"))) return MarkDone{};
  Json view = handout_reading_view(h.handout.entry.id, h.document, old);
  // lastBlockId and lastReadAt stay as the view copied them, so the reader's place survives being
  // marked unread.
  view["readBlocksJson"] = "[]";
  view["completedAt"] = nullptr;
  view["clearedAt"] = next_mark_time(field(old, "clearedAt"), now);
  view["updatedAt"] = next_mark_time(field(old, "updatedAt"), now);
  if (auto w = put_reading(conn, h.handout.entry.id, std::move(view)); !w) return common::fail(std::move(w.error()));
  return MarkDone{};
}

}  // namespace

// With no stored record this yields a null place, "[]" for the blocks read, the document's count
// of readable blocks and four null times. A stored total wins over the document's count, so
// callers that need the current one set it themselves.
Json handout_reading_view(const std::string& handout_id, const Json& document, const Json* stored) {
  Json v = Json::object();
  v["handoutId"] = handout_id;
  auto last = text_field(stored, "lastBlockId");
  v["lastBlockId"] = last ? Json(*last) : Json(nullptr);
  v["readBlocksJson"] = text_field(stored, "readBlocksJson").value_or("[]");
  v["totalBlocks"] = int_field(stored, "totalBlocks").value_or(static_cast<std::int64_t>(readable_ids(document).size()));
  // Times are copied in whatever form they were stored, without being checked or converted.
  for (const char* key : {"completedAt", "lastReadAt", "clearedAt", "updatedAt"}) {
    const Json* s = field(stored, key);
    v[key] = s != nullptr ? *s : Json(nullptr);
  }
  return v;
}

common::Result<std::optional<Json>, store::StoreError> handout_reading_row(store::Connection& conn,
                                                                           const std::string& handout_id) {
  auto row = store::rows_get(conn, "handoutReading", handout_id);
  if (!row) return common::fail(std::move(row.error()));
  // A row whose data is not an object is treated like a missing row, so the callers start from a
  // fresh record.
  if (!*row || !(*row)->data.is_object()) return std::optional<Json>{};
  return std::optional<Json>(std::move((*row)->data));
}

MarkResult handout_set_read_state(store::Connection& conn, const std::string& handout_id, bool read,
                                  const std::optional<std::string>& block_id, const MarkJobContext& ctx) {
  auto loaded = handout_reading_document(conn, handout_id, ctx);
  if (!loaded) return common::fail(std::move(loaded.error()));
  if (!*loaded) return MarkNotFound{};
  auto stored = handout_reading_row(conn, handout_id);
  if (!stored) return common::fail(std::move(stored.error()));
  // `block_id` matters only when marking read; mark_unread does not receive it.
  if (read) return mark_read(conn, **loaded, *stored, block_id, ctx.now_ms);
  return mark_unread(conn, **loaded, *stored, ctx.now_ms);
}

MarkResult handout_reading_job(store::Connection& conn, const std::string& handout_id, const std::string& block_id,
                               const MarkJobContext& ctx) {
  // Not found and invalid are ordinary outcomes and end in a commit with nothing written; only a
  // store error, returned through fail, rolls back.
  return in_write_transaction(conn, [&]() -> MarkResult {
    auto loaded = handout_reading_document(conn, handout_id, ctx);
    if (!loaded) return common::fail(std::move(loaded.error()));
    if (!*loaded) return MarkNotFound{};
    if (!has_block((*loaded)->document, block_id)) return MarkInvalid{};
    auto stored = handout_reading_row(conn, handout_id);
    if (!stored) return common::fail(std::move(stored.error()));
    const Json* old = *stored ? &**stored : nullptr;
    // A repeat for the same block is dropped until a full minute has passed. At 125400 the clock
    // floors to 125000: a lastReadAt of 66000 is 59000 away and is skipped, one of 65000 is 60000
    // away and is saved. A lastReadAt ahead of the clock gives a negative difference and is
    // skipped too, while another block is saved at once.
    if (old != nullptr && text_field(old, "lastBlockId") == block_id &&
        common::sat_sub(floor_to_second(ctx.now_ms), common::json_finite_number_as_i64(field(old, "lastReadAt")).value_or(0)) <= 59'999) {
      return MarkDone{};
    }
    // Starting from the stored record carries the completion and the blocks read over unchanged; a
    // position report touches only the place and two stamps.
    Json view = handout_reading_view(handout_id, (*loaded)->document, old);
    view["lastBlockId"] = block_id;
    view["lastReadAt"] = next_mark_time(field(old, "lastReadAt"), ctx.now_ms);
    view["updatedAt"] = next_mark_time(field(old, "updatedAt"), ctx.now_ms);
    if (auto w = put_reading(conn, handout_id, std::move(view)); !w) return common::fail(std::move(w.error()));
    return MarkDone{};
  });
}

MarkResult handout_mark_read_job(store::Connection& conn, const std::string& handout_id, bool read,
                                 const std::optional<std::string>& block_id, const MarkJobContext& ctx) {
  return in_write_transaction(conn, [&]() { return handout_set_read_state(conn, handout_id, read, block_id, ctx); });
}

}  // namespace telv::study
