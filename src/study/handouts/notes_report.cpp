/*
 * Builds the notes report of an exam. Text marks and bookmarks become Listed entries, are sorted
 * by time and id, counted, and cut to the list cap. subjects_of then spreads what is left over the
 * outline's subjects and handouts. Counting has to come before the cut, and sorting too, since the
 * order decides which entries stay.
 */
#include "study/handouts/notes_report.h"

#include "study/common/unicode_text.h"
#include "study/handouts/exam_choice.h"
#include "study/handouts/mark_values.h"
#include "study/handouts/reading_summaries.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace telv::study {
namespace {

// Both limits count code points, not bytes, so a cut does not split a UTF-8 sequence.
constexpr std::size_t kSnapshotChars = 400;
constexpr std::size_t kReportNoteChars = 800;

Json empty_report() {
  return Json{{"exam", nullptr},   {"total", 0},         {"withNotes", 0},
              {"truncated", false}, {"subjects", Json::array()}, {"bookmarks", 0},
              {"bookmarkSubjects", Json::array()}};
}

// One listed entry with the keys it is sorted and grouped by.
struct Listed {
  // The grouping key; subjects_of matches it against the outline's handout ids.
  std::string handout_id;
  // The time to sort by: "updatedAt" for notes, "createdAt" for bookmarks.
  std::int64_t at = 0;
  std::string id;
  Json entry;
};

// Oldest first, with the id deciding between equal times. Entries equal in both keep the order in
// which the statement gave them, so the result is repeatable for the same input.
void sort_listed(std::vector<Listed>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Listed& a, const Listed& b) { return a.at != b.at ? a.at < b.at : a.id < b.id; });
}

// The note of a mark: its first 800 characters, unless it is blank.
std::optional<std::string> note_of(const Json& mark) {
  const Json* note = mark_member(mark, "note");
  if (note == nullptr || !note->is_string()) return std::nullopt;
  const std::string& text = note->get_ref<const std::string&>();
  // Trimming serves only the blank test; the returned text keeps its leading and trailing white
  // space.
  if (trim_unicode_white_space(text).empty()) return std::nullopt;
  return first_code_points(text, kReportNoteChars);
}

// Subjects in book order holding the handouts that have entries, each with its entries under `key`.
Json subjects_of(const std::vector<std::vector<HandoutOutlineEntry>>& groups, const std::vector<Listed>& listed,
                 const char* key) {
  std::unordered_map<std::string, Json> by_handout;
  for (const auto& l : listed) {
    // try_emplace adds an empty array only for a handout not met before; otherwise it returns the
    // array already being filled.
    auto [it, fresh] = by_handout.try_emplace(l.handout_id, Json::array());
    it->second.push_back(l.entry);
  }
  Json subjects = Json::array();
  for (const auto& group : groups) {
    Json handouts = Json::array();
    for (const auto& e : group) {
      auto it = by_handout.find(e.id);
      if (it == by_handout.end()) continue;
      Json h = Json::object();
      h["id"] = e.id;
      h["kind"] = e.kind;
      h["title"] = e.label;
      // The array is moved out of the map, so this counts on a handout id standing in one place of
      // the outline only.
      h[key] = std::move(it->second);
      handouts.push_back(std::move(h));
    }
    // A subject without entries is left out of the report altogether.
    if (handouts.empty()) continue;
    const HandoutOutlineEntry& first = group.front();
    Json s = Json::object();
    s["id"] = first.subject_id;
    s["name"] = first.subject_name;
    s["position"] = first.subject_position;
    s["handouts"] = std::move(handouts);
    subjects.push_back(std::move(s));
  }
  return subjects;
}

}  // namespace

common::Result<Json, store::StoreError> handouts_bookmarks_report(store::Connection& conn,
                                                                  const std::optional<std::string>& exam_id) {
  const auto exam = TELV_TRY(resolve_exam_id_name(conn, exam_id));
  if (!exam) return empty_report();
  const auto outline = TELV_TRY(handouts_exam_outline(conn, exam->id, std::nullopt));
  const auto ids = outline_ids(outline);
  const std::unordered_set<std::string> id_set(ids.begin(), ids.end());

  std::vector<Listed> notes;
  std::int64_t with_notes = 0;
  for (const Json& mark : TELV_TRY(live_text_marks_for_handouts(conn, id_set))) {
    // The text-mark query looks at the row's deletion column only; this test covers a deletion
    // noted inside the document itself.
    if (mark_deleted(mark)) continue;
    const bool text_box = mark_text_or_empty(mark, "kind") == "textbox";
    auto note = note_of(mark);
    // A text box is nothing without its text, so a blank one is dropped and not counted. A
    // highlight without a note stays, with a null "note".
    if (text_box && !note) continue;
    if (note) ++with_notes;
    Listed l;
    l.handout_id = mark_text_or_empty(mark, "handoutId");
    l.at = json_map_i64_or_zero(mark_member(mark, "updatedAt"));
    l.id = mark_text_or_empty(mark, "id");
    l.entry = Json::object();
    l.entry["id"] = l.id;
    l.entry["kind"] = text_box ? "textbox" : "highlight";
    l.entry["blockId"] = mark_text_or_empty(mark, "blockId");
    l.entry["color"] = mark_color(mark);
    // A text box has no highlighted passage to show, so its snapshot is always empty here.
    l.entry["snapshot"] = text_box ? std::string() : first_code_points(mark_text_or_empty(mark, "snapshot"), kSnapshotChars);
    l.entry["note"] = note ? Json(std::move(*note)) : Json(nullptr);
    l.entry["updatedAt"] = l.at;
    notes.push_back(std::move(l));
  }
  const std::size_t total = notes.size();
  sort_listed(notes);
  // The list is in ascending order, so the cut keeps the entries with the smallest "updatedAt".
  // With 2500 notes, 2000 are listed, "total" says 2500 and "truncated" is true.
  if (notes.size() > kReportListCap) notes.resize(kReportListCap);

  std::vector<Listed> bookmarks;
  for (const Json& mark : TELV_TRY(live_bookmarks_for_handouts(conn, id_set))) {
    Listed l;
    l.handout_id = mark_text_or_empty(mark, "handoutId");
    l.at = json_map_i64_or_zero(mark_member(mark, "createdAt"));
    l.id = mark_text_or_empty(mark, "id");
    bookmarks.push_back(std::move(l));
    // Holds the raw document for now. bookmark_object parses the anchor text, and doing that after
    // the cut saves the work for bookmarks that are not listed.
    bookmarks.back().entry = mark;  // built after the cut
  }
  const std::size_t bookmark_count = bookmarks.size();
  sort_listed(bookmarks);
  if (bookmarks.size() > kReportListCap) bookmarks.resize(kReportListCap);
  // Replaces the raw document by the listed form; it must run before subjects_of copies the
  // entries into the reply.
  for (auto& l : bookmarks) l.entry = bookmark_object(l.entry);

  const auto groups = group_by_subject(outline);
  Json out = Json::object();
  out["exam"] = Json{{"id", exam->id}, {"name", exam->name}};
  out["total"] = total;
  out["withNotes"] = with_notes;
  // Speaks of the notes only. Cut bookmarks can be told from a "bookmarks" count above the cap.
  out["truncated"] = total > kReportListCap;
  out["subjects"] = subjects_of(groups, notes, "marks");
  out["bookmarks"] = bookmark_count;
  out["bookmarkSubjects"] = subjects_of(groups, bookmarks, "bookmarks");
  return out;
}

}  // namespace telv::study
