/*
 * Builds one JSON object that describes a handout from its document, the outline of its subject
 * and the stored rows about it. handout_reader_data resolves the key, loads the document, finds
 * the neighbours, then gathers marks and ink in one Annotations value, whose lists are sorted and
 * moved into the result. take_marks has to run before take_ink, since ink drawn on a note page
 * finds its block only through the note_page_blocks map that the marks fill. A handout that cannot
 * be resolved or loaded gives an empty optional, while store errors leave through TELV_TRY.
 */
#include "study/handouts/handout_reader.h"

#include "content/content_paths.h"
#include "content/content_store.h"
#include "study/common/unicode_text.h"
#include "study/common/values.h"
#include "study/handouts/handout_lookup.h"
#include "study/handouts/handout_marks.h"
#include "study/handouts/handout_reading.h"
#include "study/handouts/mark_values.h"
#include "syncformat/ink_union.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace telv::study {
namespace {

// What steps through the marks and ink of one handout collect.
struct Annotations {
  Json marks = Json::array();
  Json bookmarks = Json::array();
  Json text_boxes = Json::array();
  Json note_pages = Json::array();
  Json phone_notes = Json::array();
  // Holds the same ids as phone_notes, so a duplicate is found without searching the array;
  // add_phone_note keeps the two in step.
  std::unordered_set<std::string> phone_note_set;
  std::unordered_map<std::string, std::string> note_page_blocks;  // note-page id -> its block id

  // insert() reports true only for a new id, so the list keeps the order of first appearance: b2,
  // b1, b2 becomes ["b2", "b1"]. Empty ids are dropped.
  void add_phone_note(const std::string& block_id) {
    if (!block_id.empty() && phone_note_set.insert(block_id).second) phone_notes.push_back(block_id);
  }
};

// Each inner pair starts with a string, which makes nlohmann read the list as an object and not as
// an array of arrays.
Json neighbour(const HandoutOutlineEntry& e) { return Json{{"id", e.id}, {"title", e.label}}; }

// Only figures whose "src" starts with "images/" get an entry, keyed by that same text so that a
// block's "src" can be looked up directly. A picture used by several figures is resolved once.
Json image_map(const Json* blocks, std::string_view exam_code) {
  Json images = Json::object();
  if (blocks == nullptr) return images;
  for (const Json& b : *blocks) {
    if (mark_text_or_empty(b, "type") != "figure") continue;
    const Json* src = mark_member(b, "src");
    if (src == nullptr || !src->is_string()) continue;
    const std::string& s = src->get_ref<const std::string&>();
    if (!s.starts_with("images/") || images.contains(s)) continue;
    images[s] = content::asset_url(exam_code, s);
  }
  return images;
}

std::string anchor_text(const Json& anchor, std::string_view key) { return mark_text_or_empty(anchor, key); }

// A highlight with a usable anchor: text "blockId" and "path", integer "start" and "end".
std::optional<Json> highlight_object(const Json& mark) {
  const auto anchor = mark_anchor(mark);
  if (!anchor) return std::nullopt;
  const Json* block = mark_member(*anchor, "blockId");
  const Json* path = mark_member(*anchor, "path");
  const auto start = json_exact_i64(mark_member(*anchor, "start"));
  const auto end = json_exact_i64(mark_member(*anchor, "end"));
  // These four members are required, and one of the wrong type drops the whole highlight. The
  // hash, quote, prefix and suffix below are read through anchor_text and never reject it.
  if (block == nullptr || !block->is_string() || path == nullptr || !path->is_string() || !start || !end) {
    return std::nullopt;
  }
  Json a = Json::object();
  a["blockId"] = *block;
  a["blockHash"] = anchor_text(*anchor, "blockHash");
  a["path"] = *path;
  a["start"] = *start;
  a["end"] = *end;
  a["quote"] = anchor_text(*anchor, "quote");
  a["prefix"] = anchor_text(*anchor, "prefix");
  a["suffix"] = anchor_text(*anchor, "suffix");
  const Json* note = mark_member(mark, "note");
  Json out = Json::object();
  out["id"] = mark_text_or_empty(mark, "id");
  out["blockId"] = mark_text_or_empty(mark, "blockId");
  out["anchor"] = std::move(a);
  out["color"] = mark_color(mark);
  out["note"] = note != nullptr && note->is_string() ? *note : Json(nullptr);
  out["createdAt"] = json_map_i64_or_zero(mark_member(mark, "createdAt"));
  return out;
}

// Falls back to 0 for a missing anchor, a missing member or a value that is not a finite number;
// nlohmann would write a non-finite one as null.
double coordinate(const std::optional<Json>& anchor, std::string_view key) {
  const Json* v = anchor ? mark_member(*anchor, key) : nullptr;
  if (v == nullptr || !v->is_number()) return 0;
  const double d = v->get<double>();
  return std::isfinite(d) ? d : 0;
}

void add_text_box(Annotations& a, const Json& mark, const std::unordered_set<std::string>& blocks) {
  const std::string block_id = mark_text_or_empty(mark, "blockId");
  const Json* note = mark_member(mark, "note");
  const auto anchor = mark_anchor(mark);
  // A box is listed only while its block is in the document and its note holds more than white
  // space. A missing anchor does not exclude it: the box then sits at 0, 0 with width 0.
  if (!blocks.contains(block_id) || note == nullptr || !note->is_string() ||
      trim_unicode_white_space(note->get_ref<const std::string&>()).empty()) {
    return;
  }
  const Json* surface = anchor ? mark_member(*anchor, "s") : nullptr;
  // A non-empty text "s" in the anchor names the surface the box lies on; otherwise the block
  // itself is the surface.
  const bool own_surface = surface != nullptr && surface->is_string() && !surface->get_ref<const std::string&>().empty();
  Json out = Json::object();
  out["id"] = mark_text_or_empty(mark, "id");
  out["surfaceId"] = own_surface ? surface->get<std::string>() : block_id;
  out["blockId"] = block_id;
  out["x"] = coordinate(anchor, "x");
  out["y"] = coordinate(anchor, "y");
  out["w"] = coordinate(anchor, "w");
  out["color"] = mark_color(mark);
  out["text"] = *note;
  out["updatedAt"] = json_map_i64_or_zero(mark_member(mark, "updatedAt"));
  a.text_boxes.push_back(std::move(out));
}

void add_note_page(Annotations& a, const Json& mark, const std::unordered_set<std::string>& blocks) {
  const std::string id = mark_text_or_empty(mark, "id");
  const std::string block_id = mark_text_or_empty(mark, "blockId");
  // Recorded before the block check, so take_ink can still trace ink on this page when its block
  // is not in the document. emplace keeps the first entry if an id comes twice.
  a.note_page_blocks.emplace(id, block_id);
  if (!blocks.contains(block_id)) return;
  const auto anchor = mark_anchor(mark);
  Json out = Json::object();
  out["id"] = id;
  out["blockId"] = block_id;
  out["i"] = anchor ? json_exact_i64(mark_member(*anchor, "i")).value_or(0) : 0;
  a.note_pages.push_back(std::move(out));
}

void take_marks(Annotations& a, const std::vector<Json>& marks, const std::unordered_set<std::string>& blocks) {
  for (const Json& mark : marks) {
    // A deleted note page therefore never enters note_page_blocks, and take_ink passes over the
    // ink left on it.
    if (mark_deleted(mark)) continue;
    const Json* kind_value = mark_member(mark, "kind");
    if (kind_value == nullptr || !kind_value->is_string()) continue;
    const std::string& kind = kind_value->get_ref<const std::string&>();
    if (kind == "highlight") {
      if (auto h = highlight_object(mark)) a.marks.push_back(std::move(*h));
    } else if (kind == "bookmark") {
      a.bookmarks.push_back(bookmark_object(mark));
    } else if (kind == "textbox" || kind == "notepage") {
      // The block is noted before the two helpers apply their own checks, so it can appear in
      // phone_notes although no text box or note page is listed for it.
      a.add_phone_note(mark_text_or_empty(mark, "blockId"));
      if (kind == "textbox") {
        add_text_box(a, mark, blocks);
      } else {
        add_note_page(a, mark, blocks);
      }
    }
  }
}

// Ink counts while one of its strokes is not erased, or while its strokes sit in a blob.
bool ink_has_live_strokes(const Json& ink) {
  const Json* strokes = mark_member(ink, "strokesJson");
  if (strokes == nullptr) return false;
  // Strokes kept in a blob are not opened here; the reference alone counts as live ink.
  if (strokes->is_object()) return strokes->contains("$blob");
  if (!strokes->is_string()) return false;
  auto read = syncformat::read_ink_strokes(std::string_view(strokes->get_ref<const std::string&>()));
  if (!read) return false;
  // A numeric "e" marks a stroke as erased. With [{"e": 5}, {}] the second stroke has none, so the
  // ink is live; an empty list or one with only erased strokes is not.
  return std::any_of(read->begin(), read->end(), [](const Json& s) {
    const Json* e = mark_member(s, "e");
    return e == nullptr || !e->is_number();
  });
}

// Derives the block from the form of the surface id: "np:p1" is looked up as note page p1, "rv:b7"
// gives b7, and "b7#2" is cut at the '#' to b7. Without a '#', find returns npos and substr keeps
// the whole id.
void take_ink(Annotations& a, const std::vector<Json>& inks) {
  for (const Json& ink : inks) {
    if (!ink_has_live_strokes(ink)) continue;
    const std::string surface = mark_text_or_empty(ink, "surfaceId");
    std::string block_id;
    if (surface.starts_with("np:")) {
      auto page = a.note_page_blocks.find(surface.substr(3));
      if (page == a.note_page_blocks.end()) continue;
      block_id = page->second;
    } else if (surface.starts_with("rv:")) {
      block_id = surface.substr(3);
    } else {
      block_id = surface.substr(0, surface.find('#'));
    }
    a.add_phone_note(block_id);
  }
}

// The sort is stable, so entries with equal keys keep the order in which they were collected, and
// a missing or non-integer key counts as 0. Both comparisons are strict, as std::stable_sort
// requires.
void sort_by(Json& list, const char* key, bool descending) {
  auto k = [key](const Json& v) { return json_exact_i64(mark_member(v, key)).value_or(0); };
  std::stable_sort(list.begin(), list.end(),
                   [&](const Json& x, const Json& y) { return descending ? k(x) > k(y) : k(x) < k(y); });
}

// Without a row the result is JSON null, which differs from an object whose "lastBlockId" is null:
// there a record exists but holds no place.
Json reading_of(const std::optional<Json>& row) {
  if (!row) return nullptr;
  const Json* last = mark_member(*row, "lastBlockId");
  const Json* completed = mark_member(*row, "completedAt");
  Json out = Json::object();
  out["lastBlockId"] = last != nullptr && last->is_string() ? *last : Json(nullptr);
  out["completed"] = completed != nullptr && !completed->is_null();
  return out;
}

}  // namespace

common::Result<std::optional<Json>, store::StoreError> handout_reader_data(store::Connection& conn,
                                                                           const std::string& key,
                                                                           const content::ContentStore& content,
                                                                           const std::string& user_id) {
  auto resolved = TELV_TRY(handout_resolve(conn, key));
  if (!resolved) return std::optional<Json>{};
  auto loaded = handout_document_of(std::move(*resolved), content, user_id);
  if (!loaded) return std::optional<Json>{};
  const Json* blocks = document_blocks(loaded->document);
  if (blocks == nullptr) return std::optional<Json>{};
  // Refers into `loaded`, which must outlive every use of `entry` below. Moving the document out
  // later leaves the handout part intact.
  const HandoutOutlineEntry& entry = loaded->handout.entry;

  const auto outline = TELV_TRY(handouts_exam_outline(conn, std::nullopt, entry.subject_id));
  Json prev = nullptr;
  Json next = nullptr;
  // In an outline A, B, C, handout B gets A and C, while A has no previous and C no next. A
  // handout absent from the outline gets null for both.
  auto at = std::find_if(outline.begin(), outline.end(), [&](const HandoutOutlineEntry& e) { return e.id == entry.id; });
  if (at != outline.end()) {
    if (at != outline.begin()) prev = neighbour(*std::prev(at));
    if (std::next(at) != outline.end()) next = neighbour(*std::next(at));
  }

  // Lets take_marks leave out text boxes and note pages whose block the loaded document does not
  // contain.
  std::unordered_set<std::string> block_ids;
  for (const Json& b : *blocks) block_ids.insert(json_id_str(b));

  Annotations a;
  take_marks(a, TELV_TRY(handout_rows_of_kind(conn, "handoutMarks", entry.id)), block_ids);
  take_ink(a, TELV_TRY(handout_rows_of_kind(conn, "handoutInk", entry.id)));
  // Highlights and text boxes run from oldest to newest, note pages by their index, and bookmarks
  // from newest to oldest.
  sort_by(a.marks, "createdAt", false);
  sort_by(a.text_boxes, "updatedAt", false);
  sort_by(a.note_pages, "i", false);
  sort_by(a.bookmarks, "createdAt", true);
  const auto reading = TELV_TRY(handout_reading_row(conn, entry.id));

  // A quick reference is headed by its subject's name under a fixed kicker; other kinds use their
  // own label under the topic name, or an empty kicker when there is no topic name.
  const bool quick = entry.kind == "quick_reference";
  Json out = Json::object();
  out["id"] = entry.id;
  out["kind"] = entry.kind;
  out["title"] = quick ? entry.subject_name : entry.label;
  out["kicker"] = quick ? std::string("Quick Reference") : entry.topic_name.value_or("");
  out["subject"] = Json{{"id", entry.subject_id}, {"name", entry.subject_name}};
  out["topicId"] = entry.topic_id ? Json(*entry.topic_id) : Json(nullptr);
  out["subtopicId"] = nullptr;
  out["examId"] = loaded->handout.exam_id;
  out["contentVersion"] = loaded->content_version;
  // Must come before the document is moved into the result, because `blocks` points into that
  // document.
  Json images = image_map(blocks, loaded->handout.exam_code);
  out["doc"] = std::move(loaded->document);
  out["images"] = std::move(images);
  out["prev"] = std::move(prev);
  out["next"] = std::move(next);
  out["marks"] = std::move(a.marks);
  out["reading"] = reading_of(reading);
  out["phoneNotes"] = std::move(a.phone_notes);
  out["textBoxes"] = std::move(a.text_boxes);
  out["notePages"] = std::move(a.note_pages);
  out["bookmarks"] = std::move(a.bookmarks);
  out["online"] = entry.doc_path.empty();
  return std::optional<Json>(std::move(out));
}

}  // namespace telv::study
