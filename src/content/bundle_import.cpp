/*
 * Writes one exam from its parsed manifest into the content tables and works out which answer keys
 * changed. The exam row is upserted first, then every stored row tied to the exam is switched off,
 * and each record the bundle carries is upserted back to active, parents before children. The
 * stored answer keys are read between the switch-off and the question upserts, because those
 * upserts overwrite them, and are later compared with the keys collected while writing. The
 * installed version goes in last. The first error ends the run with earlier writes still pending,
 * so the caller must hold a transaction and roll it back.
 */
#include "content/bundle_import.h"

#include <set>
#include <unordered_map>

namespace telv::content {
namespace {

using store::Statement;
using store::StoreError;

// An ImportError fills one side: this helper sets the database error and leaves the manifest text
// empty, and the next one does the reverse. ImportError::text() relies on that to choose what to
// print.
ImportError db_error(StoreError e) { return ImportError{{}, std::move(e)}; }
ImportError manifest_error(std::string text) { return ImportError{std::move(text), std::nullopt}; }

// (kind, select count): the part of a question's answer key besides its correct options.
struct QuestionKind {
  // Stored rows pass through bundle_question_kind and bundle records through bundle_question_type
  // before they land here, so the comparison is between the results of those two calls and not
  // between raw column and manifest text.
  std::string kind;
  // Empty when the column is NULL or the bundle gives no number, which is not equal to a stored 0.
  std::optional<std::int64_t> select_count;
  // Compares both members, so a question whose correct options stay the same still counts as
  // changed when its kind or its select count differs.
  bool operator==(const QuestionKind&) const = default;
};

using CorrectSets = std::unordered_map<std::string, std::set<std::string>>;
using Kinds = std::unordered_map<std::string, QuestionKind>;

// Each statement reaches its rows through the parent links already stored and does not look at
// is_active, so an earlier statement in the list cannot hide rows from a later one. Handouts need
// two routes because a handout may hang from a subtopic or directly from a subject. The exam id is
// ?1 throughout, so one bind serves even where it appears twice.
constexpr std::string_view kDeactivate[] = {
    "UPDATE subjects SET is_active = 0 WHERE exam_id = ?1",
    "UPDATE topics SET is_active = 0 WHERE subject_id IN (SELECT id FROM subjects WHERE exam_id = ?1)",
    "UPDATE subtopics SET is_active = 0 WHERE topic_id IN (SELECT t.id FROM topics t JOIN subjects s ON s.id = "
    "t.subject_id WHERE s.exam_id = ?1)",
    "UPDATE questions SET is_active = 0 WHERE topic_id IN (SELECT t.id FROM topics t JOIN subjects s ON s.id = "
    "t.subject_id WHERE s.exam_id = ?1)",
    "UPDATE question_options SET is_active = 0 WHERE question_id IN (SELECT q.id FROM questions q JOIN topics t ON "
    "t.id = q.topic_id JOIN subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1)",
    "UPDATE handouts SET is_active = 0 WHERE subtopic_id IN (SELECT st.id FROM subtopics st JOIN topics t ON t.id = "
    "st.topic_id JOIN subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1) OR subject_id IN (SELECT id FROM "
    "subjects WHERE exam_id = ?1)",
};

// DO UPDATE changes the existing row in place, so a column that is not named in the SET list keeps
// its stored value. The same holds for the other upserts below, and the content ones set is_active
// back to 1, which undoes the deactivation for records the bundle still carries.
constexpr std::string_view kUpsertExam =
    "INSERT INTO exams(id, code, name, description, display_order, content_version, is_active, label_style, "
    "allowed_question_types_json, updated_at, short_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, "
    "strftime('%s','now'), ?9) ON CONFLICT(id) DO UPDATE SET code = excluded.code, name = excluded.name, "
    "description = excluded.description, short_name = excluded.short_name, display_order = excluded.display_order, "
    "content_version = excluded.content_version, is_active = 1, label_style = excluded.label_style, "
    "allowed_question_types_json = excluded.allowed_question_types_json, updated_at = excluded.updated_at";

// Has no is_active condition on purpose of order: it runs after the exam's rows were deactivated,
// and such a condition would make it return nothing.
constexpr std::string_view kStoredCorrect =
    "SELECT question_id, id FROM question_options WHERE is_correct = 1 AND question_id IN (SELECT q.id FROM "
    "questions q JOIN topics t ON t.id = q.topic_id JOIN subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1)";
// Returns a row for every stored question of the exam, also one without a correct option, so its
// ids serve as the test for whether a question existed before this import.
constexpr std::string_view kStoredKinds =
    "SELECT q.id, q.question_type, q.select_count FROM questions q JOIN topics t ON t.id = q.topic_id JOIN subjects "
    "s ON s.id = t.subject_id WHERE s.exam_id = ?1";

constexpr std::string_view kUpsertSubject =
    "INSERT INTO subjects(id, exam_id, name, llm_context, display_order, is_active) VALUES (?1,?2,?3,?4,?5,1) ON "
    "CONFLICT(id) DO UPDATE SET exam_id=excluded.exam_id, name=excluded.name, llm_context=excluded.llm_context, "
    "display_order=excluded.display_order, is_active=1";
constexpr std::string_view kUpsertTopic =
    "INSERT INTO topics(id, subject_id, name, scope, display_order, is_active) VALUES (?1,?2,?3,?4,?5,1) ON "
    "CONFLICT(id) DO UPDATE SET subject_id=excluded.subject_id, name=excluded.name, scope=excluded.scope, "
    "display_order=excluded.display_order, is_active=1";
constexpr std::string_view kUpsertSubtopic =
    "INSERT INTO subtopics(id, topic_id, name, description, display_order, is_active) VALUES (?1,?2,?3,?4,?5,1) ON "
    "CONFLICT(id) DO UPDATE SET topic_id=excluded.topic_id, name=excluded.name, description=excluded.description, "
    "display_order=excluded.display_order, is_active=1";
constexpr std::string_view kUpsertQuestion =
    "INSERT INTO questions(id, topic_id, subtopic_id, stem, stem_image_path, stem_image_paths_json, explanation, "
    "explanation_image_path, explanation_image_paths_json, is_active, question_type, select_count) VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,1,?10,?11) ON CONFLICT(id) DO UPDATE SET topic_id=excluded.topic_id, "
    "subtopic_id=excluded.subtopic_id, stem=excluded.stem, stem_image_path=excluded.stem_image_path, "
    "stem_image_paths_json=excluded.stem_image_paths_json, explanation=excluded.explanation, "
    "explanation_image_path=excluded.explanation_image_path, "
    "explanation_image_paths_json=excluded.explanation_image_paths_json, is_active=1, "
    "question_type=excluded.question_type, select_count=excluded.select_count";
constexpr std::string_view kUpsertOption =
    "INSERT INTO question_options(id, question_id, option_text, image_path, image_paths_json, is_correct, "
    "display_order, is_active) VALUES (?1,?2,?3,?4,?5,?6,?7,1) ON CONFLICT(id) DO UPDATE SET "
    "question_id=excluded.question_id, option_text=excluded.option_text, image_path=excluded.image_path, "
    "image_paths_json=excluded.image_paths_json, is_correct=excluded.is_correct, "
    "display_order=excluded.display_order, is_active=1";
constexpr std::string_view kUpsertHandout =
    "INSERT INTO handouts(id, kind, subtopic_id, subject_id, title, doc_path, display_order, is_active, hash) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,1,?8) ON CONFLICT(id) DO UPDATE SET kind=excluded.kind, "
    "subtopic_id=excluded.subtopic_id, subject_id=excluded.subject_id, title=excluded.title, "
    "doc_path=excluded.doc_path, display_order=excluded.display_order, is_active=1, hash=excluded.hash";
// Keeps one row per exam code, so a newer install replaces the recorded version instead of adding
// a second row.
constexpr std::string_view kUpsertImported =
    "INSERT INTO bundles_imported(exam_code, version, major, minor, imported_at) VALUES (?1, ?2, ?3, ?4, "
    "strftime('%s','now')) ON CONFLICT(exam_code) DO UPDATE SET version=excluded.version, major=excluded.major, "
    "minor=excluded.minor, imported_at=excluded.imported_at";

// Returns a pointer into the manifest, or null when the member is absent or is not an array. An
// empty array is accepted, so a bundle may carry, for example, no subtopics at all.
const Json* array_member(const Json& manifest, std::string_view key) {
  const auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_array()) return nullptr;
  return &*it;
}

// Runs a prepared statement once and makes it ready for the next record.
common::Result<void, StoreError> run_once(Statement& st) {
  // The result is taken before the reset, so a failure is still reported while the statement is
  // reset either way. Callers bind every parameter again for each record, with null for absent
  // values, so nothing of the previous record carries over.
  auto r = st.run();
  st.reset();
  return r;
}

// Fills both maps from the stored rows and must run before questions and options are upserted,
// since those statements overwrite question_type, select_count and is_correct. A question without
// correct options gets an entry in kinds but none in correct.
common::Result<void, StoreError> load_current_questions(store::Connection& conn, std::string_view exam_id,
                                                        CorrectSets& correct, Kinds& kinds) {
  auto sets = conn.prepare(kStoredCorrect);
  if (!sets) return common::fail(std::move(sets.error()));
  sets->bind(1, exam_id);
  for (;;) {
    auto row = sets->step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) break;
    auto q = sets->column_text(0);
    auto o = sets->column_text(1);
    if (!q) return common::fail(std::move(q.error()));
    if (!o) return common::fail(std::move(o.error()));
    // A set makes the later comparison independent of the order in which the rows arrive.
    correct[std::move(*q)].insert(std::move(*o));
  }
  auto st = conn.prepare(kStoredKinds);
  if (!st) return common::fail(std::move(st.error()));
  st->bind(1, exam_id);
  for (;;) {
    auto row = st->step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) break;
    auto id = st->column_text(0);
    auto type = st->column_optional_text(1);
    if (!id) return common::fail(std::move(id.error()));
    if (!type) return common::fail(std::move(type.error()));
    QuestionKind k;
    // A NULL question type counts as "single".
    k.kind = std::string(bundle_question_kind(type->value_or("single")));
    if (!st->column_is_null(2)) {
      auto n = st->column_int64(2);
      if (!n) return common::fail(std::move(n.error()));
      k.select_count = *n;
    }
    kinds[std::move(*id)] = std::move(k);
  }
  return {};
}

// Whether a question's new key is one a quiz can score: "select_n" with exactly its select
// count of correct options, "sata" with at least one, any other kind with exactly one.
bool valid_new_key(const QuestionKind& k, std::size_t n) {
  // The count must be tested as positive before the cast, because a negative number would turn
  // into a huge unsigned one. With a select count of 2, two correct options pass and three fail;
  // with no select count the key is invalid.
  if (k.kind == "select_n") return k.select_count && *k.select_count > 0 && static_cast<std::size_t>(*k.select_count) == n;
  if (k.kind == "sata") return n >= 1;
  return n == 1;
}

// One record's pictures in the two forms the tables store: the first path for the single-path
// column and the whole list as JSON for the list column.
struct Pictures {
  std::vector<std::string> paths;
  // Left empty by pictures_of; the caller fills it from paths before binding.
  std::optional<std::string> json;
  // The view points into paths, so the object must stay alive and unchanged while the view is in
  // use. Without pictures the result is empty and the column becomes NULL.
  std::optional<std::string_view> first() const {
    if (paths.empty()) return std::nullopt;
    return std::string_view(paths.front());
  }
};

// Turns each picture reference of the record into a path for this exam code and version, in the
// order bundle_image_list gives them, so first() is the first picture of that list.
Pictures pictures_of(const Json& record, std::string_view list_key, std::string_view single_key,
                     std::string_view exam_code, std::int64_t version, const ImageMap& images) {
  Pictures p;
  for (const auto ref : bundle_image_list(record, list_key, single_key)) {
    p.paths.push_back(bundle_asset_path(exam_code, version, images, ref));
  }
  return p;
}

void bind_display_order(Statement& st, int index, const Json& record) {
  // A record without a usable number gets 0, so several such records share the same position.
  st.bind(index, bundle_number(record, "display_order").value_or(0));
}

}  // namespace

std::string ImportError::text() const {
  // The database error wins when present; otherwise the manifest text is the whole message.
  if (database) return store::describe(*database);
  return manifest;
}

// Switches off all of the exam's rows, not just the missing ones; the upserts that follow decide
// which come back. If q1, q2 and q3 are stored and the bundle carries q1 and q3, all three go to
// 0, q1 and q3 return to 1, and q2 stays stored but inactive. Run alone, it would leave the exam
// without active content. On a first install it matches no rows and succeeds.
common::Result<void, StoreError> bundle_deactivate_missing(store::Connection& conn, std::string_view exam_id) {
  for (const auto sql : kDeactivate) {
    auto st = conn.prepare(sql);
    if (!st) return common::fail(std::move(st.error()));
    st->bind(1, exam_id);
    if (auto r = st->run(); !r) return r;
  }
  return {};
}

common::Result<ImportOutcome, ImportError> import_bundle_manifest(store::Connection& conn, std::string_view exam_code,
                                                                  std::int64_t version, const ImportContext& context,
                                                                  const ProgressReporter& progress) {
  const Json& manifest = context.manifest;
  // An empty reporter is allowed and simply skipped. The fractions stop at 0.95 because the work
  // is not final until the caller commits, and the caller reports the done phase after that.
  auto report = [&](float fraction) {
    if (progress) progress(InstallPhase::installing, fraction);
  };
  // Step 1: the exam's id, then the six arrays, each by its own error text.
  if (!manifest.is_object() || !manifest.contains("exam")) return common::fail(manifest_error("exam missing"));
  const Json& exam = manifest["exam"];
  auto exam_id = bundle_required_text(exam, "exam", "id");
  if (!exam_id) return common::fail(manifest_error(std::move(exam_id.error())));
  const Json* arrays[5];
  constexpr std::string_view array_keys[] = {"subjects", "topics", "subtopics", "questions", "question_options"};
  // The arrays are checked before any write, and the first one absent or of another type names the
  // error: a "topics" member that is an object gives "topics missing".
  for (std::size_t i = 0; i < 5; ++i) {
    arrays[i] = array_member(manifest, array_keys[i]);
    if (arrays[i] == nullptr) return common::fail(manifest_error(std::string(array_keys[i]) + " missing"));
  }
  const Json& subjects = *arrays[0];
  const Json& topics = *arrays[1];
  const Json& subtopics = *arrays[2];
  const Json& questions = *arrays[3];
  const Json& options = *arrays[4];

  // Step 2: handout entries, the subtopic → topic table, the exam's own keys.
  const auto handouts = bundle_read_handout_index(manifest, exam_code, version);
  // Supplies the topic for questions that name only a subtopic. Its keys and values are views into
  // the manifest, which must outlive it. Records lacking either text are passed over here and fail
  // in the subtopic upsert.
  std::unordered_map<std::string_view, std::string_view> topic_of_subtopic;
  for (const auto& st : subtopics) {
    const auto id = bundle_optional_text(st, "id");
    const auto topic = bundle_optional_text(st, "topic_id");
    // When a subtopic id occurs twice the later record wins, which matches the upsert, where the
    // later record also overwrites the earlier one.
    if (id && topic) topic_of_subtopic[*id] = *topic;
  }
  const std::string allowed_types = bundle_allowed_types_json(exam);
  // The exam's code and name are checked ahead of the first statement, so these errors occur
  // before anything is written.
  auto code = bundle_required_text(exam, "exam", "code");
  if (!code) return common::fail(manifest_error(std::move(code.error())));
  auto name = bundle_required_text(exam, "exam", "name");
  if (!name) return common::fail(manifest_error(std::move(name.error())));

  // Step 3: the exam row.
  {
    auto st = conn.prepare(kUpsertExam);
    if (!st) return common::fail(db_error(std::move(st.error())));
    st->bind(1, *exam_id).bind(2, *code).bind(3, *name).bind_optional(4, bundle_optional_text(exam, "description"));
    bind_display_order(*st, 5, exam);
    // The content version is the caller's argument; the manifest's own version is not read here.
    st->bind(6, version)
        .bind(7, bundle_optional_text(exam, "label_style").value_or("letter"))
        .bind(8, std::string_view(allowed_types))
        .bind_optional(9, bundle_optional_text(exam, "short_name"));
    if (auto r = st->run(); !r) return common::fail(db_error(std::move(r.error())));
  }

  // Steps 4 to 6: deactivate, then remember the answer keys stored before this import.
  if (auto r = bundle_deactivate_missing(conn, *exam_id); !r) return common::fail(db_error(std::move(r.error())));
  report(0.40F);
  CorrectSets stored_correct;
  Kinds stored_kinds;
  if (auto r = load_current_questions(conn, *exam_id, stored_correct, stored_kinds); !r) {
    return common::fail(db_error(std::move(r.error())));
  }

  // Steps 7 to 9: subjects, topics and subtopics share one shape.
  struct Level {
    // Refers to an array inside the manifest, so no records are copied.
    const Json& records;
    std::string_view sql;
    // Names the record type in the error text for a missing field.
    std::string_view word;
    std::string_view parent_key;
    // The one optional text that differs by level; it is bound as parameter 4, and NULL is stored
    // when it is absent.
    std::string_view text_key;
  };
  // The order matters: a subject from this bundle is stored before the topics that refer to it,
  // and a topic before its subtopics. All three statements take their five parameters in the same
  // order, which is what lets one loop serve them.
  const Level levels[] = {
      {subjects, kUpsertSubject, "subject", "exam_id", "llm_context"},
      {topics, kUpsertTopic, "topic", "subject_id", "scope"},
      {subtopics, kUpsertSubtopic, "subtopic", "topic_id", "description"},
  };
  for (const auto& level : levels) {
    auto st = conn.prepare(level.sql);
    if (!st) return common::fail(db_error(std::move(st.error())));
    for (const auto& record : level.records) {
      auto id = bundle_required_text(record, level.word, "id");
      if (!id) return common::fail(manifest_error(std::move(id.error())));
      auto parent = bundle_required_text(record, level.word, level.parent_key);
      if (!parent) return common::fail(manifest_error(std::move(parent.error())));
      auto record_name = bundle_required_text(record, level.word, "name");
      if (!record_name) return common::fail(manifest_error(std::move(record_name.error())));
      st->bind(1, *id).bind(2, *parent).bind(3, *record_name).bind_optional(4, bundle_optional_text(record, level.text_key));
      bind_display_order(*st, 5, record);
      if (auto r = run_once(*st); !r) return common::fail(db_error(std::move(r.error())));
    }
  }
  report(0.55F);

  // Step 11: questions.
  Kinds new_kinds;
  {
    auto st = conn.prepare(kUpsertQuestion);
    if (!st) return common::fail(db_error(std::move(st.error())));
    for (const auto& q : questions) {
      auto id = bundle_required_text(q, "question", "id");
      if (!id) return common::fail(manifest_error(std::move(id.error())));
      const auto subtopic_id = bundle_optional_text(q, "subtopic_id");
      std::optional<std::string_view> topic = bundle_optional_text(q, "topic_id");
      // A topic_id given by the question takes precedence, and the table is consulted only without
      // one. For example, a question with just subtopic_id "s1" gets topic "t1" if the subtopics
      // array links s1 to t1. If neither route yields a topic, the import fails, since the
      // question could not be tied to the exam.
      if (!topic && subtopic_id) {
        if (const auto it = topic_of_subtopic.find(*subtopic_id); it != topic_of_subtopic.end()) topic = it->second;
      }
      if (!topic) return common::fail(manifest_error("question " + std::string(*id) + " has no topic"));
      Pictures stem_pics = pictures_of(q, "stem_image_paths", "stem_image_path", exam_code, version, context.image_map);
      Pictures expl_pics = pictures_of(q, "explanation_image_paths", "explanation_image_path", exam_code, version,
                                       context.image_map);
      // An absent type is passed as a null pointer, leaving the choice of kind to
      // bundle_question_type.
      const auto type_it = q.find("question_type");
      QuestionKind kind{std::string(bundle_question_type(type_it == q.end() ? nullptr : &*type_it)),
                        bundle_number(q, "select_count")};
      auto stem = bundle_required_text(q, "question", "stem");
      if (!stem) return common::fail(manifest_error(std::move(stem.error())));
      // The encoded lists are kept in the two picture objects, which live until the statement has
      // run, so the bound text stays valid.
      stem_pics.json = bundle_encode_string_list(stem_pics.paths);
      expl_pics.json = bundle_encode_string_list(expl_pics.paths);
      // A missing explanation is stored as empty text, while a missing subtopic or picture is
      // stored as NULL.
      st->bind(1, *id)
          .bind(2, *topic)
          .bind_optional(3, subtopic_id)
          .bind(4, *stem)
          .bind_optional(5, stem_pics.first())
          .bind_optional(6, stem_pics.json)
          .bind(7, bundle_optional_text(q, "explanation").value_or(""))
          .bind_optional(8, expl_pics.first())
          .bind_optional(9, expl_pics.json)
          .bind(10, std::string_view(kind.kind));
      // Absence is stored as NULL so that the next import reads it back as no value. Installing
      // the same bundle again then finds equal select counts and does not report a change.
      if (kind.select_count) st->bind(11, *kind.select_count);
      else st->bind_null(11);
      if (auto r = run_once(*st); !r) return common::fail(db_error(std::move(r.error())));
      // Recorded under the question id for the key comparison; for a repeated id the last record
      // stands, as it does in the table.
      new_kinds[std::string(*id)] = std::move(kind);
    }
  }
  report(0.75F);

  // Step 13: options, ordered by their position in the one array of the whole bundle.
  CorrectSets new_correct;
  {
    auto st = conn.prepare(kUpsertOption);
    if (!st) return common::fail(db_error(std::move(st.error())));
    // Counts over all questions together. If the first question has options at 0 to 3, the second
    // question's options start at 4; what matters to a reader is the relative order within one
    // question.
    std::int64_t position = 0;
    for (const auto& o : options) {
      auto id = bundle_required_text(o, "option", "id");
      if (!id) return common::fail(manifest_error(std::move(id.error())));
      auto question_id = bundle_required_text(o, "option", "question_id");
      if (!question_id) return common::fail(manifest_error(std::move(question_id.error())));
      Pictures pics = pictures_of(o, "image_paths", "image_path", exam_code, version, context.image_map);
      const auto correct_it = o.find("is_correct");
      // Only a JSON true marks an option as correct. A missing member, the number 1 or the text
      // "true" all count as not correct.
      const bool correct = correct_it != o.end() && correct_it->is_boolean() && correct_it->get<bool>();
      auto text = bundle_required_text(o, "option", "text");
      if (!text) return common::fail(manifest_error(std::move(text.error())));
      pics.json = bundle_encode_string_list(pics.paths);
      st->bind(1, *id)
          .bind(2, *question_id)
          .bind(3, *text)
          .bind_optional(4, pics.first())
          .bind_optional(5, pics.json)
          .bind(6, std::int64_t{correct ? 1 : 0})
          .bind(7, position);
      if (auto r = run_once(*st); !r) return common::fail(db_error(std::move(r.error())));
      // An entry is created only when there is a correct option to put in it, so no set in this
      // map is ever empty.
      if (correct) new_correct[std::string(*question_id)].insert(std::string(*id));
      ++position;
    }
  }

  // Step 14: questions that existed before and whose valid answer key changed.
  ImportOutcome outcome;
  // Walks only questions with at least one correct option in the bundle; one that lost all of its
  // correct options is therefore not reported.
  for (const auto& [qid, set] : new_correct) {
    const auto before = stored_kinds.find(qid);
    const auto now = new_kinds.find(qid);
    // Skips questions that are new with this bundle, which have no earlier key to differ from, and
    // options whose question the bundle does not carry.
    if (before == stored_kinds.end() || now == new_kinds.end()) continue;
    if (!valid_new_key(now->second, set.size())) continue;
    const auto stored_set = stored_correct.find(qid);
    // The new set is never empty, so a question that had no stored correct option always counts as
    // different. Take a stored "single" question with correct option o1: if the bundle makes it
    // "sata" with o1 and o3, two correct options are valid for that kind, the sets differ, and the
    // reported key is o1, o3.
    const bool same_set = stored_set == stored_correct.end() ? set.empty() : stored_set->second == set;
    if (!same_set || !(before->second == now->second)) {
      // Copying from the ordered set gives the option ids in byte order without a separate sort.
      outcome.changed_keys.emplace(qid, std::vector<std::string>(set.begin(), set.end()));
    }
  }

  // Step 15: handouts.
  {
    // Handouts come after subjects and subtopics, so the rows they refer to in this bundle are
    // already stored.
    auto st = conn.prepare(kUpsertHandout);
    if (!st) return common::fail(db_error(std::move(st.error())));
    for (const auto& h : handouts) {
      st->bind(1, h.id)
          .bind(2, h.kind)
          .bind_optional(3, h.subtopic_id)
          .bind_optional(4, h.subject_id)
          .bind(5, h.title)
          .bind(6, std::string_view(h.doc_path))
          .bind(7, h.display_order)
          .bind_optional(8, h.hash);
      if (auto r = run_once(*st); !r) return common::fail(db_error(std::move(r.error())));
    }
  }
  report(0.95F);

  // Step 17: the installed version.
  {
    auto st = conn.prepare(kUpsertImported);
    if (!st) return common::fail(db_error(std::move(st.error())));
    // The row is keyed by the caller's exam code, not by the code inside the exam object. Without
    // explicit parts, version 7 is recorded as major 7 and minor 0. Since this write belongs to
    // the same transaction, a rollback leaves the previously recorded version in force.
    st->bind(1, exam_code)
        .bind(2, version)
        .bind(3, bundle_integer(manifest, "version_major").value_or(version))
        .bind(4, bundle_integer(manifest, "version_minor").value_or(0));
    if (auto r = st->run(); !r) return common::fail(db_error(std::move(r.error())));
  }

  outcome.exam_id = std::string(*exam_id);
  // These are counts of manifest records, so an id that occurs twice is counted twice although it
  // fills one row.
  outcome.questions = questions.size();
  outcome.options = options.size();
  outcome.handouts = handouts.size();
  // The picture count and the reuse flag come from the file steps and are only passed on.
  outcome.images = context.image_count;
  outcome.reused = context.reused;
  return outcome;
}

}  // namespace telv::content
