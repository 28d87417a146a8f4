/*
 * Builds the JSON reply of the handouts screen. The job passes to the notes report when notes are
 * wanted; otherwise it resolves the exam, loads its outline, and reads reading summaries and marks
 * for the outline's ids. The outline is cut into subject groups, and one Counts object gathers
 * totals while the subject objects are built, so the totals are complete only after that loop. The
 * resume entry is worked out separately, from the handout read last in the whole exam.
 */
#include "study/handouts/handouts_list.h"

#include "study/handouts/exam_choice.h"
#include "study/handouts/notes_report.h"
#include "study/handouts/reading_summaries.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace telv::study {
namespace {

// Carries the same keys as the full reply, so a reader of the screen needs no second shape when no
// exam is resolved.
Json empty_list() {
  return Json{{"exam", nullptr}, {"total", 0},      {"read", 0},          {"inProgress", 0},
              {"notesCount", 0}, {"resume", nullptr}, {"subjects", Json::array()}};
}

// The subject's handout to go on with: from the one read last, or else its first unfinished
// handout; nothing when every handout is read.
std::optional<Json> subject_next(const std::vector<HandoutOutlineEntry>& group, const ReadingSummaries& summaries) {
  // Example: in a subject A, B, C with only B and C completed and C read last, the search after C
  // finds nothing, and the loop below returns to A.
  const auto latest = latest_id_by_time(outline_ids(group), summaries);
  if (latest) {
    if (auto r = handout_resume_entry(group, *latest, summaries)) return r;
  }
  for (const auto& e : group) {
    auto s = summaries.find(e.id);
    // `next` is true only when something in this subject was read before; an untouched subject
    // offers its first handout without that flag.
    if (s == summaries.end() || !s->second.completed) return handout_resume_object(e, summaries, latest.has_value());
  }
  return std::nullopt;
}

// Sums over the whole exam, filled by subject_object as it goes through the groups.
struct Counts {
  std::int64_t read = 0;
  std::int64_t in_progress = 0;
};

// `group` must not be empty, because the subject's own fields are taken from its first entry.
// group_by_subject never makes an empty group.
Json subject_object(const std::vector<HandoutOutlineEntry>& group, const ReadingSummaries& summaries, Counts& totals) {
  Json states = Json::array();
  std::int64_t read = 0;
  bool started = false;
  bool quick = false;
  // A set, so several subtopics of one topic count as one chapter. Subtopics without a topic id
  // share the empty optional and together add one.
  std::set<std::optional<std::string>> topics;
  for (const auto& e : group) {
    const std::string_view status = handout_reading_status(summaries, e.id);
    states.push_back(status);
    if (status == "read") ++read;
    // Goes straight into the exam total, while `read` is kept locally first because the subject
    // reports it too.
    if (status == "inProgress") ++totals.in_progress;
    started = started || status != "notStarted";
    if (e.kind == "quick_reference") quick = true;
    if (e.kind == "subtopic") topics.insert(e.topic_id);
  }
  totals.read += read;
  Json next = nullptr;
  if (auto r = subject_next(group, summaries)) {
    // Copies four members only; "next" and "status" of the resume object stay out of the subject's
    // entry.
    next = Json{{"id", (*r)["id"]}, {"title", (*r)["title"]}, {"upNext", (*r)["upNext"]}, {"lastBlockId", (*r)["lastBlockId"]}};
  }
  const HandoutOutlineEntry& first = group.front();
  Json out = Json::object();
  out["id"] = first.subject_id;
  out["name"] = first.subject_name;
  out["position"] = first.subject_position;
  out["chapters"] = topics.size();
  out["hasQuickReference"] = quick;
  out["states"] = std::move(states);
  out["read"] = read;
  out["total"] = group.size();
  out["started"] = started;
  out["next"] = std::move(next);
  return out;
}

// Unlike subject_next, this does not go back to earlier handouts: when the handout read last and
// all later ones of its subject are completed, the screen has no resume entry.
Json screen_resume(const std::vector<std::vector<HandoutOutlineEntry>>& groups,
                   const std::vector<HandoutOutlineEntry>& outline, const ReadingSummaries& summaries) {
  const auto latest = latest_id_by_time(outline_ids(outline), summaries);
  if (!latest) return nullptr;
  for (const auto& group : groups) {
    // Finds the subject that holds the handout read last; the search for a later handout then
    // stays inside that subject.
    if (std::none_of(group.begin(), group.end(), [&](const HandoutOutlineEntry& e) { return e.id == *latest; })) continue;
    auto r = handout_resume_entry(group, *latest, summaries);
    if (!r) return nullptr;
    // The place is that of the handout to open, which may come after the one read last, so the id
    // is taken from the result and not from `latest`.
    auto place = handout_place_label(group, (*r)["id"].get<std::string>());
    (*r)["place"] = place ? Json(std::move(*place)) : Json(nullptr);
    (*r)["subjectId"] = group.front().subject_id;
    (*r)["subjectName"] = group.front().subject_name;
    (*r)["subjectPosition"] = group.front().subject_position;
    return std::move(*r);
  }
  return nullptr;
}

common::Result<Json, store::StoreError> handouts_list(store::Connection& conn, const std::optional<std::string>& exam_id) {
  const auto exam = TELV_TRY(resolve_exam_id_name(conn, exam_id));
  // No exam to show is a normal empty reply, not an error.
  if (!exam) return empty_list();
  const auto outline = TELV_TRY(handouts_exam_outline(conn, exam->id, std::nullopt));
  const auto ids = outline_ids(outline);
  const auto summaries = TELV_TRY(handout_reading_summaries(conn, ids));
  const std::unordered_set<std::string> id_set(ids.begin(), ids.end());
  const auto marks = TELV_TRY(live_text_marks_for_handouts(conn, id_set));
  const auto bookmarks = TELV_TRY(live_bookmarks_for_handouts(conn, id_set));

  const auto groups = group_by_subject(outline);
  Counts totals;
  Json subjects = Json::array();
  for (const auto& group : groups) subjects.push_back(subject_object(group, summaries, totals));

  Json out = Json::object();
  out["exam"] = Json{{"id", exam->id}, {"name", exam->name}};
  out["total"] = outline.size();
  out["read"] = totals.read;
  out["inProgress"] = totals.in_progress;
  // Counts documents, so a highlight without a written note adds one as well.
  out["notesCount"] = marks.size() + bookmarks.size();
  out["resume"] = screen_resume(groups, outline, summaries);
  out["subjects"] = std::move(subjects);
  return out;
}

}  // namespace

common::Result<Json, store::StoreError> handouts_list_screen_job(store::Connection& conn,
                                                                 const std::optional<std::string>& exam, bool notes) {
  if (notes) return handouts_bookmarks_report(conn, exam);
  return handouts_list(conn, exam);
}

}  // namespace telv::study
