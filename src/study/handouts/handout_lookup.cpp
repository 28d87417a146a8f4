/*
 * Finds handouts and the user documents attached to them, and turns a range inside a block into a
 * text anchor. An id is resolved in two steps: one statement finds the handout with its exam and
 * bundle version, then the exam's outline supplies its entry. For anchors, a block is split into
 * named text units, the unit's runs are joined as UTF-16, and the range is cut from that text.
 * Functions that return a Json pointer point into the caller's document, which has to outlive the
 * pointer.
 */
#include "study/handouts/handout_lookup.h"

#include "study/common/indexed_queries.h"
#include "common/json_reader.h"
#include "store/connection.h"
#include "study/common/unicode_text.h"
#include "syncformat/canonical_json.h"

#include <algorithm>
#include <utility>

namespace telv::study {
namespace {

constexpr std::string_view kResolveSql =
    "SELECT h.id, s.exam_id, e.code, b.version FROM handouts h "
    "LEFT JOIN subtopics st ON st.id = h.subtopic_id LEFT JOIN topics t ON t.id = st.topic_id "
    "JOIN subjects s ON s.id = COALESCE(h.subject_id, t.subject_id) JOIN exams e ON e.id = s.exam_id "
    "JOIN bundles_imported b ON b.exam_code = e.code AND b.version > 0 "
    "WHERE h.is_active = 1 AND (h.id = ?1 OR h.subtopic_id = ?1) ORDER BY (h.id = ?1) DESC LIMIT 1";

// For a kind without an index by handout. The unary plus keeps SQLite off the (kind, deleted_at)
// index: walking it costs one primary-key seek per document, where the kind's primary-key range is
// read in one pass; both give the rows in id order.
constexpr std::string_view kRowsOfKindSql =
    "SELECT data FROM rows WHERE kind = ?1 AND +deleted_at IS NULL AND json_extract(data, '$.handoutId') = ?2";

struct Found {
  std::string id;
  std::string exam_id;
  std::string exam_code;
  std::int64_t version = 0;
};

// The first statement of the resolution; any failure of it is "not found".
std::optional<Found> find_handout(store::Connection& conn, const std::string& id) {
  auto st = conn.prepare_cached(kResolveSql);
  if (!st) return std::nullopt;
  st->bind(1, std::string_view(id));
  auto has = st->step();
  if (!has || !*has) return std::nullopt;
  auto hid = st->column_text(0);
  auto exam = st->column_text(1);
  auto code = st->column_text(2);
  auto version = st->column_int64(3);
  if (!hid || !exam || !code || !version) return std::nullopt;
  return Found{std::move(*hid), std::move(*exam), std::move(*code), *version};
}

// One text unit of a block: its name and its run array.
struct Unit {
  std::string name;
  // Points into the block given to text_units, so a unit must not outlive that block or a change
  // to it.
  const Json* runs;
};

// A unit named by the key alone; a member that is missing or no array adds nothing.
void single(std::vector<Unit>& out, const Json& block, const char* key) {
  auto it = block.find(key);
  if (it != block.end() && it->is_array()) out.push_back({key, &*it});
}

// The number in the name is the element's place in the stored array, and skipped elements still
// count. Items of [runs, "x", runs] give "items.0" and "items.2".
void each(std::vector<Unit>& out, const Json& block, const char* key) {
  auto it = block.find(key);
  if (it == block.end() || !it->is_array()) return;
  for (std::size_t i = 0; i < it->size(); ++i) {
    if ((*it)[i].is_array()) out.push_back({std::string(key) + "." + std::to_string(i), &(*it)[i]});
  }
}

// Lists the parts of a block that can be anchored, by block type. The names are the paths callers
// send and highlights store in their anchors, so renaming one would leave stored anchors pointing
// at no unit. A block without a text "type", or of a type not handled here, has no units.
std::vector<Unit> text_units(const Json& block) {
  std::vector<Unit> out;
  auto type_it = block.find("type");
  if (type_it == block.end() || !type_it->is_string()) return out;
  const std::string& type = type_it->get_ref<const std::string&>();
  if (type == "para" || type == "heading") {
    single(out, block, "text");
  } else if (type == "list" || type == "seealso") {
    each(out, block, "items");
  } else if (type == "callout" || type == "nutshell") {
    each(out, block, "paras");
  } else if (type == "quote") {
    each(out, block, "paras");
    single(out, block, "cite");
  } else if (type == "defs" || type == "traps") {
    auto items = block.find("items");
    if (items == block.end() || !items->is_array()) return out;
    for (std::size_t i = 0; i < items->size(); ++i) {
      const Json& item = (*items)[i];
      if (!item.is_object()) continue;
      const std::string base = "items." + std::to_string(i);
      // A "defs" item yields two units, such as "items.0.term" and "items.0.def", while a "traps"
      // item yields one, named "items.0" without the member's key.
      for (const char* key : type == "defs" ? std::vector<const char*>{"term", "def"} : std::vector<const char*>{"text"}) {
        auto v = item.find(key);
        if (v == item.end() || !v->is_array()) continue;
        out.push_back({type == "defs" ? base + "." + key : base, &*v});
      }
    }
  } else if (type == "table") {
    single(out, block, "caption");
    each(out, block, "head");
    auto rows = block.find("rows");
    if (rows != block.end() && rows->is_array()) {
      for (std::size_t r = 0; r < rows->size(); ++r) {
        const Json& row = (*rows)[r];
        if (!row.is_array()) continue;
        for (std::size_t c = 0; c < row.size(); ++c) {
          if (row[c].is_array()) out.push_back({"rows." + std::to_string(r) + "." + std::to_string(c), &row[c]});
        }
      }
    }
  } else if (type == "check") {
    single(out, block, "question");
    each(out, block, "answer");
  } else if (type == "header") {
    single(out, block, "subtitle");
    each(out, block, "chips");
  } else if (type == "figure") {
    single(out, block, "caption");
  } else if (type == "worked") {
    single(out, block, "problem");
    each(out, block, "steps");
    single(out, block, "result");
  } else if (type == "eqn") {
    single(out, block, "purpose");
    single(out, block, "note");
  }
  return out;
}

// Offsets in anchors count UTF-16 units, so the text is widened to that form before anything is
// measured or cut.
void append_utf16(std::u16string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    char32_t cp = utf8_decode_at(s, i, len);
    i += len;
    if (cp >= 0x10000) {
      // Splits a code point above the basic plane into a surrogate pair. U+1F600 less 0x10000 is
      // 0xF600; its upper bits give 0x3D and its low ten bits 0x200, so the pair is D83D DE00 and
      // takes two offsets.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

// A UTF-16 slice back to UTF-8, each unpaired surrogate as U+FFFD.
std::string utf8_of(const std::u16string& units, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    const char16_t u = units[i];
    // The second half must also lie before `to`: a pair cut by the end of the slice counts as
    // unpaired and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < to && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      utf8_append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      utf8_append(out, 0xFFFD);
    } else {
      utf8_append(out, u);
    }
  }
  return out;
}

std::string block_text_or_empty(const Json& block, const char* key) {
  auto it = block.find(key);
  return it != block.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The outline is read for the whole exam, because the entry's label, topic and subject position
// come from there. A handout the first statement finds but the outline does not list is answered
// as nothing.
common::Result<std::optional<ResolvedHandout>, store::StoreError> handout_resolve(store::Connection& conn,
                                                                                  const std::string& id) {
  auto found = find_handout(conn, id);
  if (!found) return std::optional<ResolvedHandout>{};
  auto outline = handouts_exam_outline(conn, found->exam_id, std::nullopt);
  if (!outline) return common::fail(std::move(outline.error()));
  for (auto& entry : *outline) {
    // Compared with the found id, not the caller's, since the caller may have passed a subtopic
    // id.
    if (entry.id != found->id) continue;
    return std::optional<ResolvedHandout>(
        ResolvedHandout{std::move(entry), std::move(found->exam_id), std::move(found->exam_code), found->version});
  }
  return std::optional<ResolvedHandout>{};
}

common::Result<std::vector<Json>, store::StoreError> handout_rows_of_kind(store::Connection& conn,
                                                                          std::string_view kind,
                                                                          const std::string& handout_id) {
  // These two kinds have their own indexed statements, which take only the handout id; the general
  // statement below takes the kind as well.
  if (kind == "handoutMarks" || kind == "handoutInk") {
    auto st = conn.prepare_cached(kind == "handoutMarks" ? indexed_sql::kHandoutMarks : indexed_sql::kHandoutInk);
    if (!st) return common::fail(std::move(st.error()));
    st->bind(1, std::string_view(handout_id));
    return json_objects_of(*st);
  }
  auto st = conn.prepare_cached(kRowsOfKindSql);
  if (!st) return common::fail(std::move(st.error()));
  st->bind(1, kind).bind(2, std::string_view(handout_id));
  return json_objects_of(*st);
}

common::Result<std::vector<Json>, store::StoreError> json_objects_of(store::Statement& st) {
  std::vector<Json> out;
  while (true) {
    auto has = st.step();
    if (!has) return common::fail(std::move(has.error()));
    if (!*has) break;
    auto text = st.column_text(0);
    if (!text) return common::fail(std::move(text.error()));
    // A text that does not parse costs only its own row, whereas a failing step or column read
    // gives up the whole list.
    auto doc = common::read_json<Json>(*text);
    if (doc && doc->is_object()) out.push_back(std::move(*doc));
  }
  return out;
}

const Json* document_blocks(const Json& document) {
  if (!document.is_object()) return nullptr;
  auto it = document.find("blocks");
  return it != document.end() && it->is_array() ? &*it : nullptr;
}

std::string json_id_str(const Json& value) { return value.is_object() ? block_text_or_empty(value, "id") : std::string(); }

// With duplicate ids the first block in document order wins. Accepts the null that document_blocks
// returns for a document without blocks.
const Json* find_block_by_id(const Json* blocks, std::string_view id) {
  if (blocks == nullptr) return nullptr;
  for (const Json& b : *blocks) {
    if (!b.is_object()) continue;
    auto it = b.find("id");
    if (it != b.end() && it->is_string() && it->get_ref<const std::string&>() == id) return &b;
  }
  return nullptr;
}

// Objects and arrays are written here, recursively, so that members keep the order they were added
// in; only scalars reach the canonical writer. An anchor built in the same order therefore gives
// the same text.
std::string json_text(const Json& value) {
  std::string out;
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      syncformat::write_json_string(out, k);
      out.push_back(':');
      out += json_text(v);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out.push_back(',');
      out += json_text(value[i]);
    }
    out.push_back(']');
  } else {
    syncformat::write_canonical_json(out, value);
  }
  return out;
}

// Joins the runs of the named unit into one UTF-16 text, clamps the range to it, and cuts the
// quote with its surroundings from the same text. The anchor records the clamped offsets, not the
// requested ones.
std::optional<Json> handout_block_text(const Json& block, std::string_view path, std::int64_t start, std::int64_t end) {
  if (!block.is_object()) return std::nullopt;
  const auto units = text_units(block);
  auto unit = std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.name == path; });
  if (unit == units.end()) return std::nullopt;
  std::u16string text;
  for (const Json& run : *unit->runs) {
    if (!run.is_object()) continue;
    auto k = run.find("k");
    if (k != run.end() && k->is_string() && k->get_ref<const std::string&>() == "math") {
      // A math run takes exactly one offset, whatever its content. Runs "ab", math and "c" make a
      // text of length 4 in which "c" stands at 3.
      text.push_back(u'\uFFFC');
      continue;
    }
    auto v = run.find("v");
    if (v != run.end() && v->is_string()) append_utf16(text, v->get_ref<const std::string&>());
  }
  const auto n = static_cast<std::int64_t>(text.size());
  // With n = 4, a range of -5 to 10 becomes 0 to 4, and 9 to 12 becomes 4 to 4, which is empty and
  // gives nothing. `end` needs no lower clamp, because a negative one is already at or below s.
  const std::int64_t s = std::max<std::int64_t>(std::min(start, n), 0);
  const std::int64_t e = std::min(end, n);
  if (e <= s) return std::nullopt;
  const auto at = [](std::int64_t v) { return static_cast<std::size_t>(v); };
  Json anchor = Json::object();
  anchor["blockId"] = block_text_or_empty(block, "id");
  anchor["blockHash"] = block_text_or_empty(block, "h");
  anchor["path"] = std::string(path);
  anchor["start"] = s;
  anchor["end"] = e;
  anchor["quote"] = utf8_of(text, at(s), at(e));
  // Up to 32 units of context on each side, shorter at the edges of the unit: s = 40 takes 8 to
  // 40, s = 10 takes 0 to 10.
  anchor["prefix"] = utf8_of(text, at(std::max<std::int64_t>(s - 32, 0)), at(s));
  anchor["suffix"] = utf8_of(text, at(e), at(std::min(e + 32, n)));
  return anchor;
}

}  // namespace telv::study
