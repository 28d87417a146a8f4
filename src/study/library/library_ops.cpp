/*
 * Carries out one edit request on the library: folders, decks, tests and cards. The job wrapper
 * opens a transaction and hands the body on; the liveness of the whole library is computed, the
 * request is read completely into one field struct, and the operation's handler runs. Handlers
 * load rows through that liveness, check them, and write whole documents back, nearly always
 * through the merge. Not found, changed, refused and invalid are ordinary results, while database
 * failures travel as errors and skip the commit. Deletion writes a tombstone whose time must reach
 * past the edits it covers, or the item would count as live again.
 */
#include "study/library/library_ops.h"

#include "common/saturating.h"
#include "common/slug.h"
#include "common/uuid.h"
#include "store/connection.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "study/common/synced_time.h"
#include "study/common/unicode_text.h"
#include "study/common/values.h"
#include "study/flashcards/card_fields.h"
#include "study/flashcards/card_queries.h"
#include "study/flashcards/flashcard_scopes.h"
#include "study/library/library_fields.h"
#include "study/library/library_listing.h"
#include "syncformat/blob_refs.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace telv::study {
namespace {

using store::StoreError;
using Outcome = common::Result<LibraryOpResult, StoreError>;

constexpr std::size_t kFolderNameMax = 80;
constexpr std::size_t kTitleMax = 120;
constexpr std::size_t kCardTextMax = 8000;
// Checked against the array as sent, before repeats are dropped, so 201 copies of one id are
// refused.
constexpr std::size_t kIdsMax = 200;
constexpr std::size_t kItemsMax = 300;
constexpr std::size_t kExamCodeMax = 32;
// Compared with the number of card rows in the deck, tombstones included, so deleting cards does
// not make room for new ones.
constexpr std::int64_t kDeckCardsMax = 2000;

// The operations let through by library_apply_op. Both read_fields and the final dispatch treat
// whatever they have not matched as card.delete, so a name added here needs a branch in both
// places, or it would run as a card deletion.
constexpr std::array<std::string_view, 15> kOps{
    "folder.create", "folder.rename", "folder.move",   "folder.delete",  "item.move",
    "item.rename",   "item.delete",   "item.opened",   "item.subject",   "deck.create",
    "test.create",   "test.questions", "card.create",  "card.update",    "card.delete"};

bool is_blank_text(std::string_view s) { return trim_unicode_white_space(s).empty(); }

// The fields of one request, all read and checked before anything is loaded.
struct OpFields {
  std::string op;
  std::string item_kind;  // "deck" or "test" when the request names one
  // The item acted on; for card.create it is the deck that receives the card.
  std::string id;
  std::vector<std::string> ids;
  std::string name;
  // Nothing means the top level, for a new folder as well as for a moved one.
  std::optional<std::string> parent;
  std::optional<std::string> folder;
  std::string title;
  LibrarySubject subject;
  std::optional<std::string> exam_code;
  // Stays in force when the request leaves testType out or sends null.
  std::string test_type = "quiz";
  std::string version;
  std::string label_style;
  std::vector<TestQuestionInput> questions;
  std::string front;
  std::string back;
  // When set, card.update goes ahead only if the stored card still has this update time.
  std::optional<std::int64_t> base_updated_at;
};

using Read = common::Result<void, InvalidField>;
const auto kInvalid = InvalidField{};

// Turns a condition into a Read, so that a reader can leave through TELV_TRY at the first field
// that fails.
Read need(bool ok) {
  if (!ok) return common::fail(kInvalid);
  return {};
}

// The kind was already taken from the body by library_apply_op, which leaves item_kind empty for a
// missing or unknown value. This makes it mandatory for the operations that need it.
Read read_kind(const Json& body, OpFields& f) {
  TELV_TRY(need(!f.item_kind.empty()));
  (void)body;
  return {};
}

Read read_id(const Json& body, OpFields& f) {
  auto id = library_read_id(library_member(body, "id"));
  TELV_TRY(need(id.has_value()));
  f.id = std::move(*id);
  return {};
}

Read read_card_id(const Json& body, OpFields& f) {
  auto id = library_read_card_id(library_member(body, "id"));
  TELV_TRY(need(id.has_value()));
  f.id = std::move(*id);
  return {};
}

Read read_opt_id(const Json& body, std::string_view key, std::optional<std::string>& out) {
  out = TELV_TRY(library_read_opt_id(library_member(body, key)));
  return {};
}

// One malformed id rejects the whole request. Repeats are dropped and first appearances keep their
// order, so "a", "b", "a" gives a, b; otherwise the handler would load and write the same item
// twice.
Read read_ids(const Json& body, OpFields& f) {
  const Json* ids = library_member(body, "ids");
  TELV_TRY(need(ids != nullptr && ids->is_array() && !ids->empty() && ids->size() <= kIdsMax));
  for (const Json& e : *ids) {
    auto id = library_read_id(&e);
    TELV_TRY(need(id.has_value()));
    if (std::find(f.ids.begin(), f.ids.end(), *id) == f.ids.end()) f.ids.push_back(std::move(*id));
  }
  return {};
}

Read read_title(const Json& body, std::string_view key, std::size_t max, std::string& out) {
  out = TELV_TRY(library_normalize_title(library_member(body, key), max));
  return {};
}

Read read_text(const Json& body, std::string_view key, std::string& out) {
  out = TELV_TRY(library_read_text(library_member(body, key), kCardTextMax));
  return {};
}

// Shared by deck.create and test.create. A testType is checked for both, though item_create stores
// it for tests alone.
Read read_item_create(const Json& body, OpFields& f) {
  TELV_TRY(read_title(body, "title", kTitleMax, f.title));
  f.subject = TELV_TRY(library_read_subject(body));
  TELV_TRY(read_opt_id(body, "folderId", f.folder));
  // Null and absent mean the same here; a value of another type is an error rather than being
  // ignored.
  if (const Json* code = library_member(body, "examCode"); code != nullptr && !code->is_null()) {
    TELV_TRY(need(code->is_string()));
    const auto& s = code->get_ref<const std::string&>();
    TELV_TRY(need(!s.empty() && s.size() <= kExamCodeMax && common::is_slug(s)));
    f.exam_code = s;
  }
  if (const Json* type = library_member(body, "testType"); type != nullptr && !type->is_null()) {
    TELV_TRY(need(type->is_string()));
    f.test_type = type->get<std::string>();
    TELV_TRY(need(f.test_type == "quiz" || f.test_type == "mock_exam"));
  }
  return {};
}

Read read_test_questions(const Json& body, OpFields& f) {
  // The id has to be read first because the question parser below takes it as an argument.
  TELV_TRY(read_id(body, f));
  auto version = library_read_version(library_member(body, "version"));
  TELV_TRY(need(version.has_value()));
  f.version = std::move(*version);
  const Json* style = library_member(body, "labelStyle");
  TELV_TRY(need(style != nullptr && style->is_string()));
  f.label_style = style->get<std::string>();
  TELV_TRY(need(f.label_style == "letter" || f.label_style == "number"));
  const Json* items = library_member(body, "items");
  // Unlike ids, an empty list is accepted here: it leaves the test without questions.
  TELV_TRY(need(items != nullptr && items->is_array() && items->size() <= kItemsMax));
  auto questions = library_parse_test_questions(*items, f.id);
  TELV_TRY(need(questions.has_value()));
  f.questions = std::move(*questions);
  return {};
}

// Needs f.op to be set already, to one of kOps. Members that an operation does not use are not
// looked at, and after a failure f may be partly filled, so the caller must drop it.
Read read_fields(const Json& body, OpFields& f) {
  const std::string& op = f.op;
  if (op == "folder.create") {
    TELV_TRY(read_kind(body, f));
    TELV_TRY(read_title(body, "name", kFolderNameMax, f.name));
    return read_opt_id(body, "parentId", f.parent);
  }
  if (op == "folder.rename") {
    TELV_TRY(read_id(body, f));
    return read_title(body, "name", kFolderNameMax, f.name);
  }
  if (op == "folder.move") {
    TELV_TRY(read_id(body, f));
    return read_opt_id(body, "parentId", f.parent);
  }
  if (op == "folder.delete") return read_id(body, f);
  if (op == "item.move" || op == "item.delete") {
    TELV_TRY(read_kind(body, f));
    TELV_TRY(read_ids(body, f));
    if (op == "item.move") return read_opt_id(body, "folderId", f.folder);
    return {};
  }
  if (op == "item.rename") {
    TELV_TRY(read_kind(body, f));
    TELV_TRY(read_id(body, f));
    return read_title(body, "title", kTitleMax, f.title);
  }
  if (op == "item.opened") {
    TELV_TRY(read_kind(body, f));
    return read_id(body, f);
  }
  if (op == "item.subject") {
    TELV_TRY(read_kind(body, f));
    TELV_TRY(read_id(body, f));
    f.subject = TELV_TRY(library_read_subject(body));
    return {};
  }
  if (op == "deck.create" || op == "test.create") return read_item_create(body, f);
  if (op == "test.questions") return read_test_questions(body, f);
  if (op == "card.create") {
    auto deck = library_read_id(library_member(body, "deckId"));
    TELV_TRY(need(deck.has_value()));
    f.id = std::move(*deck);
    TELV_TRY(read_text(body, "front", f.front));
    return read_text(body, "back", f.back);
  }
  if (op == "card.update") {
    TELV_TRY(read_card_id(body, f));
    TELV_TRY(read_text(body, "front", f.front));
    TELV_TRY(read_text(body, "back", f.back));
    if (const Json* base = library_member(body, "baseUpdatedAt"); base != nullptr && !base->is_null()) {
      // A base time that is present but not an exact integer fails the request. Treating it as
      // absent would silently turn off the check for a changed card.
      f.base_updated_at = json_exact_i64(base);
      TELV_TRY(need(f.base_updated_at.has_value()));
    }
    return {};
  }
  return read_card_id(body, f);  // card.delete
}

// Any value but "deck" maps to tests, so this relies on read_kind having turned away an empty
// kind.
std::string_view row_kind_of(const std::string& item_kind) {
  return item_kind == "deck" ? "flashcardDecks" : "aiQuizzes";
}

LibraryOpResult done(std::optional<std::string> id = std::nullopt) { return LibraryOpDone{std::move(id), std::nullopt}; }

// The live folder of the given kind, or nothing.
common::Result<std::optional<Json>, StoreError> live_folder_of_kind(store::Connection& conn, const std::string& id,
                                                                    std::string_view kind,
                                                                    const LibraryLiveness& liveness) {
  // A folder of the other kind is reported like a missing one, which keeps decks out of test
  // folders and tests out of deck folders.
  auto folder = TELV_TRY(library_load_live_item(conn, "libraryFolders", id, liveness));
  if (folder && json_map_str_or_empty(*folder, "kind") != kind) folder.reset();
  return folder;
}

// Reduces the tree to the links that the subtree search works on; the folder kind is left behind,
// so callers compare kinds on the entries themselves.
std::vector<LibraryFolder> folder_links(const std::vector<LibraryFolderEntry>& tree) {
  std::vector<LibraryFolder> links;
  links.reserve(tree.size());
  for (const auto& e : tree) links.push_back(LibraryFolder{e.id, e.parent_id, e.name});
  return links;
}

// The result points into tree and is valid only as long as the vector is.
const LibraryFolderEntry* find_folder(const std::vector<LibraryFolderEntry>& tree, const std::string& id) {
  auto it = std::find_if(tree.begin(), tree.end(), [&](const auto& e) { return e.id == id; });
  return it == tree.end() ? nullptr : &*it;
}

Outcome folder_create(store::Connection& conn, const OpFields& f, std::int64_t now_s, const LibraryLiveness& live,
                      common::RandomSource& random) {
  // The parent is checked before an id is made or anything is written, so a missing parent leaves
  // no trace.
  if (f.parent && !TELV_TRY(live_folder_of_kind(conn, *f.parent, f.item_kind, live))) return LibraryOpNotFound{};
  const std::string id = common::uuid_v4(random);
  Json doc = Json::object();
  doc["id"] = id;
  doc["parentId"] = f.parent ? Json(*f.parent) : Json(nullptr);
  doc["kind"] = f.item_kind;
  doc["name"] = f.name;
  // Both times take the same whole-second value, so a new folder starts with its creation and
  // update times equal.
  doc["createdAt"] = now_s;
  doc["updatedAt"] = now_s;
  doc["deletedAt"] = nullptr;
  TELV_TRY(store::rows_put_merged(conn, "libraryFolders", id, std::move(doc)));
  return done(id);
}

Outcome folder_rename(store::Connection& conn, const OpFields& f, std::int64_t now, const LibraryLiveness& live) {
  auto folder = TELV_TRY(library_load_live_item(conn, "libraryFolders", f.id, live));
  if (!folder) return LibraryOpNotFound{};
  TELV_TRY(store::rows_put_merged(conn, "libraryFolders", f.id,
                                  library_updated_doc("libraryFolders", *folder, {{"name", f.name}}, now)));
  return done();
}

// Checks are made on the tree of live folders; the document itself is loaded afterwards, since the
// tree entries carry just links, names and kinds.
Outcome folder_move(store::Connection& conn, const OpFields& f, std::int64_t now, const LibraryLiveness& live) {
  const auto tree = TELV_TRY(library_folder_tree(conn, live));
  const LibraryFolderEntry* self = find_folder(tree, f.id);
  if (self == nullptr) return LibraryOpNotFound{};
  if (f.parent) {
    const LibraryFolderEntry* parent = find_folder(tree, *f.parent);
    if (parent == nullptr || parent->kind != self->kind) return LibraryOpNotFound{};
    // With B inside A, moving A into B would make each the ancestor of the other. The liveness
    // computation would then have to cut the loop and one of them would jump to the top level.
    if (flashcards_deck_folder_tree(folder_links(tree), f.id).contains(*f.parent)) return LibraryOpRefused{"cycle"};
  }
  auto folder = TELV_TRY(library_load_live_item(conn, "libraryFolders", f.id, live));
  if (!folder) return LibraryOpNotFound{};
  const Json parent = f.parent ? Json(*f.parent) : Json(nullptr);
  TELV_TRY(store::rows_put_merged(conn, "libraryFolders", f.id,
                                  library_updated_doc("libraryFolders", *folder, {{"parentId", parent}}, now)));
  return done();
}

// Tombstones the named folder alone. Subfolders, decks and tests inside it are left as stored and
// count as gone because their folder is dead; the numbers returned describe what disappears with
// it.
Outcome folder_delete(store::Connection& conn, const OpFields& f, std::int64_t now, const LibraryLiveness& live) {
  const auto tree = TELV_TRY(library_folder_tree(conn, live));
  const LibraryFolderEntry* self = find_folder(tree, f.id);
  if (self == nullptr) return LibraryOpNotFound{};
  const bool decks = self->kind == "deck";
  const std::set<std::string> covered = flashcards_deck_folder_tree(folder_links(tree), f.id);
  const auto rows = TELV_TRY(library_rows_of_kind(conn, decks ? "flashcardDecks" : "aiQuizzes", live));
  const std::vector<std::string> ids = library_item_ids_in_folders(rows, covered);
  std::int64_t cards = 0;
  std::set<std::string> deck_set;
  // Cards are looked up for deck folders only. In a test folder deck_set stays empty, which also
  // lets the stamp query skip the card rows.
  if (decks) {
    cards = TELV_TRY(flashcards_query_cards_of_decks(conn, ids));
    deck_set.insert(ids.begin(), ids.end());
  }
  // The tombstone must not be older than any edit inside, cards included, because
  // compute_library_liveness revives a folder whose contents are newer than its deletion.
  const std::int64_t stamp = TELV_TRY(library_deletion_stamp(conn, covered, deck_set, now));
  auto folder = TELV_TRY(library_load_live_item(conn, "libraryFolders", f.id, live));
  if (!folder) return LibraryOpNotFound{};
  TELV_TRY(store::rows_put_merged(conn, "libraryFolders", f.id, library_tombstone(*folder, stamp)));
  Json deleted = Json::object();
  // These counts are taken from the state before the deletion, so they cover what was still live
  // at that point.
  deleted["folders"] = static_cast<std::int64_t>(covered.size());
  deleted["decks"] = decks ? static_cast<std::int64_t>(ids.size()) : 0;
  deleted["tests"] = decks ? 0 : static_cast<std::int64_t>(ids.size());
  deleted["cards"] = cards;
  return LibraryOpDone{std::nullopt, std::move(deleted)};
}

Outcome item_move_or_delete(store::Connection& conn, const OpFields& f, std::int64_t now,
                            const LibraryLiveness& live) {
  const bool move = f.op == "item.move";
  const std::string_view kind = row_kind_of(f.item_kind);
  // The target is checked once, before the loop, so a bad folder stops the request before the
  // first item is written.
  if (move && f.folder && !TELV_TRY(live_folder_of_kind(conn, *f.folder, f.item_kind, live))) {
    return LibraryOpNotFound{};
  }
  bool wrote = false;
  for (const auto& id : f.ids) {
    auto item = TELV_TRY(library_load_live_item(conn, kind, id, live));
    // Ids that are gone or unknown are passed over. With three ids of which one is live, that one
    // is written and the request succeeds; not found is the answer only if nothing was written.
    if (!item) continue;
    Json written;
    if (move) {
      const Json folder = f.folder ? Json(*f.folder) : Json(nullptr);
      written = library_updated_doc(kind, *item, {{"folderId", folder}}, now);
    } else if (f.item_kind == "test") {
      // A test has no rows beneath it, so a stamp taken from its own document is enough.
      written = library_tombstone(*item, library_next_stamp(*item, now));
    } else {
      // A deck's stamp has to cover its cards as well: a card updated after the deletion time
      // would bring the deck back.
      written = library_tombstone(*item, TELV_TRY(library_deletion_stamp(conn, {}, {id}, now)));
    }
    TELV_TRY(store::rows_put_merged(conn, kind, id, std::move(written)));
    wrote = true;
  }
  if (!wrote) return LibraryOpNotFound{};
  return done();
}

Outcome item_change(store::Connection& conn, const OpFields& f, std::int64_t now, const LibraryLiveness& live) {
  const std::string_view kind = row_kind_of(f.item_kind);
  auto item = TELV_TRY(library_load_live_item(conn, kind, f.id, live));
  if (!item) return LibraryOpNotFound{};
  if (f.op == "item.rename") {
    TELV_TRY(store::rows_put_merged(conn, kind, f.id, library_updated_doc(kind, *item, {{"title", f.title}}, now)));
  } else if (f.op == "item.opened") {
    // Opening is no edit: it keeps "updatedAt" and bypasses the merge, which would keep the
    // stored copy on equal times.
    auto is_new = item->find("isNew");
    // Only a stored true leads to a write. Opening the item again, or one without the flag,
    // succeeds without touching the row.
    if (is_new != item->end() && is_new->is_boolean() && is_new->get<bool>()) {
      (*item)["isNew"] = false;
      TELV_TRY(store::rows_put(conn, kind, f.id, *item));
    }
  } else if (json_map_str_or_empty(*item, "subjectName") != f.subject.name) {
    // Reached only when the subject name differs; a request that changes the id but not the name
    // writes nothing. The topic goes back to the values a new item starts with, and the published
    // hash is cleared.
    const Json subject_id = f.subject.id ? Json(*f.subject.id) : Json(nullptr);
    TELV_TRY(store::rows_put_merged(conn, kind, f.id,
                                    library_updated_doc(kind, *item,
                                                        {{"subjectId", subject_id},
                                                         {"subjectName", f.subject.name},
                                                         {"topicId", nullptr},
                                                         {"topicName", "General"},
                                                         {"publishedContentHash", nullptr}},
                                                        now)));
  }
  return done();
}

Outcome item_create(store::Connection& conn, const OpFields& f, std::int64_t now_s, const LibraryLiveness& live,
                    common::RandomSource& random) {
  // The operation decides between deck and test, because create requests are not required to carry
  // a kind.
  const bool test = f.op == "test.create";
  // Passes the kind as a literal for the same reason: item_kind may be empty here, and no folder
  // check may depend on it.
  if (f.folder && !TELV_TRY(live_folder_of_kind(conn, *f.folder, test ? "test" : "deck", live))) {
    return LibraryOpNotFound{};
  }
  const std::string id = common::uuid_v4(random);
  Json doc = Json::object();
  doc["id"] = id;
  doc["conversationId"] = nullptr;
  doc["title"] = f.title;
  doc["subjectId"] = f.subject.id ? Json(*f.subject.id) : Json(nullptr);
  doc["subjectName"] = f.subject.name;
  doc["topicId"] = nullptr;
  doc["topicName"] = "General";
  doc["createdAt"] = now_s;
  doc["isNew"] = false;
  doc["examCode"] = f.exam_code ? Json(*f.exam_code) : Json(nullptr);
  doc["sourceListingId"] = nullptr;
  doc["sourceVersion"] = nullptr;
  doc["publishedListingId"] = nullptr;
  doc["publishedVersion"] = nullptr;
  doc["publishedContentHash"] = nullptr;
  doc["folderId"] = f.folder ? Json(*f.folder) : Json(nullptr);
  doc["updatedAt"] = now_s;
  doc["deletedAt"] = nullptr;
  // Fields that decks do not have. The questions are kept as JSON text inside the document, hence
  // the string "[]" and not an empty array; test_questions expects a string when it compares
  // versions.
  if (test) {
    doc["questionsJson"] = "[]";
    doc["questionCount"] = 0;
    doc["testType"] = f.test_type;
    doc["attemptCount"] = 0;
    doc["bestCorrect"] = nullptr;
  }
  TELV_TRY(store::rows_put_merged(conn, test ? "aiQuizzes" : "flashcardDecks", id, std::move(doc)));
  return done(id);
}

Outcome test_questions(store::Connection& conn, const OpFields& f, std::int64_t now, const LibraryLiveness& live) {
  auto test = TELV_TRY(library_load_live_item(conn, "aiQuizzes", f.id, live));
  if (!test) return LibraryOpNotFound{};
  // The version is compared before the questions are judged, so an editor working from an outdated
  // copy hears that the test changed instead of getting complaints about its questions. A missing
  // or non-text questionsJson has no version to match and gives the same answer.
  auto stored = test->find("questionsJson");
  if (stored == test->end() || !stored->is_string() ||
      library_questions_version(stored->get_ref<const std::string&>()) != f.version) {
    return LibraryOpChanged{};
  }
  // Stops at the first question that fails. The message counts from 1, so index 0 is reported as
  // "Question 1".
  for (std::size_t k = 0; k < f.questions.size(); ++k) {
    if (auto message = library_validate_question(f.questions[k])) {
      return LibraryOpRefused{fmt::format("Question {}: {}", k + 1, *message)};
    }
  }
  const std::string text = library_stored_question(f.questions, f.label_style).dump();
  // Replacing the questions also clears the attempt count and best result, which were earned on
  // the previous set.
  Json updated = library_updated_doc("aiQuizzes", *test,
                                     {{"questionsJson", text},
                                      {"questionCount", static_cast<std::int64_t>(f.questions.size())},
                                      {"attemptCount", 0},
                                      {"bestCorrect", nullptr}},
                                     now);
  // Looks at the finished document, so the images checked are exactly those about to be stored.
  if (!TELV_TRY(library_image_known(conn, "aiQuizzes", updated))) return LibraryOpRefused{"unknown_image"};
  TELV_TRY(store::rows_put_merged(conn, "aiQuizzes", f.id, std::move(updated)));
  return done(f.id);
}

Outcome card_create(store::Connection& conn, const OpFields& f, std::int64_t now_s, const LibraryLiveness& live,
                    common::RandomSource& random) {
  if (!TELV_TRY(library_load_live_item(conn, "flashcardDecks", f.id, live))) return LibraryOpNotFound{};
  // One filled side is enough; the card is refused only if front and back are both blank.
  if (is_blank_text(f.front) && is_blank_text(f.back)) return LibraryOpRefused{"empty"};
  const DeckCardCount count = TELV_TRY(library_deck_card_count(conn, f.id));
  if (count.rows >= kDeckCardsMax) return LibraryOpRefused{"deck_full"};
  // The new card goes to the end. An empty deck reports -1, which makes its first card 0; a
  // largest value of 7 gives 8. The addition saturates, so a huge synced order cannot wrap round
  // to a negative one.
  const std::int64_t sort_order = common::sat_add(count.largest_sort_order, 1);
  const std::string id = library_new_card_id(f.id, sort_order, random);
  Json card = Json::object();
  card["id"] = id;
  card["deckId"] = f.id;
  card["front"] = f.front;
  card["back"] = f.back;
  card["sortOrder"] = sort_order;
  card["createdAt"] = now_s;
  for (const char* key : {"cardType", "occlusionGroupId", "occlusionImagePath", "occlusionMaskJson", "targetMaskId"}) {
    card[key] = nullptr;
  }
  // With now_s 5000 and sort order 12 this gives 5000012, and one second later 6000012. Cards made
  // in the same second are told apart by their sort order, and both steps saturate instead of
  // overflowing.
  card["fsrsCardId"] = common::sat_add(common::sat_mul(now_s, 1000), sort_order);
  card["due"] = now_s;
  card["state"] = 1;
  card["step"] = 0;
  for (const char* key : {"stability", "difficulty", "lastReview", "firstReviewedAt"}) card[key] = nullptr;
  card["updatedAt"] = now_s;
  card["deletedAt"] = nullptr;
  if (!TELV_TRY(library_image_known(conn, "flashcards", card))) return LibraryOpRefused{"unknown_image"};
  TELV_TRY(store::rows_put_merged(conn, "flashcards", id, std::move(card)));
  return done(id);
}

bool is_occlusion(const Json& card) { return json_map_str_or_empty(card, "cardType") == "occlusion"; }

Outcome card_update(store::Connection& conn, const OpFields& f, std::int64_t now, const LibraryLiveness& live) {
  auto card = TELV_TRY(library_load_live_card(conn, f.id, live.dead_decks));
  if (!card) return LibraryOpNotFound{};
  // Cards of this type are not edited through front and back text; card_delete below still accepts
  // them.
  if (is_occlusion(*card)) return LibraryOpRefused{"occlusion"};
  // A stored card without a readable update time differs from any base and so counts as changed.
  // With no base in the request the edit is applied to whatever is stored.
  if (f.base_updated_at && json_map_opt_i64(*card, "updatedAt") != f.base_updated_at) return LibraryOpChanged{};
  Json updated = library_updated_doc("flashcards", *card, {{"front", f.front}, {"back", f.back}}, now);
  if (!TELV_TRY(library_image_known(conn, "flashcards", updated))) return LibraryOpRefused{"unknown_image"};
  TELV_TRY(store::rows_put_merged(conn, "flashcards", f.id, std::move(updated)));
  return done(f.id);
}

// An occlusion card is deleted together with all the cards of its group in the same deck, while
// any other card goes alone.
Outcome card_delete(store::Connection& conn, const OpFields& f, std::int64_t now, const LibraryLiveness& live) {
  auto card = TELV_TRY(library_load_live_card(conn, f.id, live.dead_decks));
  if (!card) return LibraryOpNotFound{};
  std::vector<std::pair<std::string, Json>> doomed;
  const std::string group = json_map_str_or_empty(*card, "occlusionGroupId");
  // The empty test matters: library_cards_of_group reads a missing group as an empty string, so
  // searching for an empty group would match all the ungrouped cards of the deck.
  if (is_occlusion(*card) && !group.empty()) {
    doomed = library_cards_of_group(
        TELV_TRY(flashcards_query_deck_cards(conn, json_map_str_or_empty(*card, "deckId"))), group);
  } else {
    doomed.emplace_back(f.id, std::move(*card));
  }
  for (const auto& [id, doc] : doomed) {
    // Every card gets a stamp derived from its own document, so members of one group may end up
    // with different deletion times.
    TELV_TRY(store::rows_put_merged(conn, "flashcards", id, library_tombstone(doc, library_next_stamp(doc, now))));
  }
  return done();
}

}  // namespace

// A card in a dead deck is treated as absent even though its own row carries no tombstone, since
// deleting a deck does not write to its cards.
common::Result<std::optional<Json>, StoreError> library_load_live_card(store::Connection& conn, const std::string& id,
                                                                       const std::set<std::string>& dead_decks) {
  auto card = TELV_TRY(flashcards_load_card(conn, id));
  if (card && dead_decks.contains(json_map_str_or_empty(*card, "deckId"))) card.reset();
  return card;
}

// True when the document names no files, or when all of those it names are listed for their store.
// The first unlisted path settles the answer as false.
common::Result<bool, StoreError> library_image_known(store::Connection& conn, std::string_view kind,
                                                     const Json& document) {
  auto refs = syncformat::row_file_refs(kind, document);
  if (!refs) return true;
  auto s = TELV_TRY(conn.prepare_cached("SELECT count(*) FROM premium_file_refs WHERE store = ?1 AND path = ?2"));
  const std::string_view store_name = syncformat::file_store_name(refs->store);
  for (const auto& path : refs->names) {
    // One prepared statement serves all the paths, so it has to be reset before new values are
    // bound.
    s.reset();
    s.bind(1, store_name).bind(2, std::string_view(path));
    if (!TELV_TRY(s.step()) || TELV_TRY(s.column_int64(0)) == 0) return false;
  }
  return true;
}

// The aggregate yields a row even for a deck without cards: -1 and 0. Deleted cards are counted
// too and keep their place in the order, so a new card does not reuse the position of a deleted
// last one.
common::Result<DeckCardCount, StoreError> library_deck_card_count(store::Connection& conn, const std::string& deck_id) {
  // Only numbers take part in the maximum: a synced sortOrder of another type would sort above
  // every number and could not be read as one.
  auto s = TELV_TRY(conn.prepare_cached(
      "SELECT COALESCE(MAX(CASE WHEN json_type(data, '$.sortOrder') IN ('integer', 'real')"
      " THEN json_extract(data, '$.sortOrder') END), -1), count(*) FROM rows"
      " WHERE kind = 'flashcards' AND json_extract(data, '$.deckId') = ?1"));
  s.bind(1, std::string_view(deck_id));
  DeckCardCount out;
  if (TELV_TRY(s.step())) {
    // Read as a double because a synced order may be fractional: 3.5 becomes 3, and card_create
    // then continues with 4.
    out.largest_sort_order = common::f64_to_i64(TELV_TRY(s.column_double(0)));
    out.rows = TELV_TRY(s.column_int64(1));
  }
  return out;
}

// Gives a deletion time that is later than every readable time on the rows it covers. Coverage is
// decided row by row in code from the two sets, and already deleted rows take part as well.
common::Result<std::int64_t, StoreError> library_deletion_stamp(store::Connection& conn,
                                                                const std::set<std::string>& folders,
                                                                const std::set<std::string>& decks,
                                                                std::int64_t now) {
  // Cards are covered only through `decks`; without decks their rows need not be read.
  auto s = TELV_TRY(conn.prepare_cached(
      "SELECT kind, id,"
      " CASE WHEN json_type(data, '$.parentId') = 'text' THEN json_extract(data, '$.parentId') END,"
      " CASE WHEN json_type(data, '$.folderId') = 'text' THEN json_extract(data, '$.folderId') END,"
      " CASE WHEN json_type(data, '$.deckId') = 'text' THEN json_extract(data, '$.deckId') END,"
      " json_type(data, '$.updatedAt'), json_extract(data, '$.updatedAt'),"
      " json_type(data, '$.deletedAt'), json_extract(data, '$.deletedAt')"
      " FROM rows WHERE kind IN ('libraryFolders', 'flashcardDecks', 'aiQuizzes')"
      " OR (kind = 'flashcards' AND ?1)"));
  s.bind(1, static_cast<std::int64_t>(decks.empty() ? 0 : 1));
  // A missing link is in no set, so unfiled items and top-level folders are not covered by way of
  // a parent.
  auto in = [](const std::set<std::string>& set, const std::optional<std::string>& v) {
    return v && set.contains(*v);
  };
  std::int64_t newest = 0;
  while (TELV_TRY(s.step())) {
    const std::string kind = TELV_TRY(s.column_text(0));
    const std::string id = TELV_TRY(s.column_text(1));
    bool covered = false;
    if (kind == "libraryFolders") {
      // A folder counts if it is listed or if its direct parent is. That brings in child folders
      // which a caller's tree of live folders would not contain.
      covered = folders.contains(id) || in(folders, TELV_TRY(s.column_optional_text(2)));
    } else if (kind == "aiQuizzes") {
      covered = in(folders, TELV_TRY(s.column_optional_text(3)));
    } else if (kind == "flashcardDecks") {
      // A deck is covered when named or when it lies in a covered folder, but its cards are looked
      // at only if the deck itself is in decks.
      covered = decks.contains(id) || in(folders, TELV_TRY(s.column_optional_text(3)));
    } else {
      covered = in(decks, TELV_TRY(s.column_optional_text(4)));
    }
    if (!covered) continue;
    // Read as the merge reads them: a date-time text ahead of this clock must still be passed,
    // or the tombstone would lose to the row it covers.
    newest = std::max({newest, synced_time_column(s, 5, 6).value_or(0), synced_time_column(s, 7, 8).value_or(0)});
  }
  // Takes the present second, or the second after the newest covered one if that is later. With
  // now 10400 and newest 12300 the candidates are 10000 and 13000, so 13000 wins; with newest 9900
  // both are 10000. Rounding down before adding 1000 still ends up above newest.
  return std::max(library_floor_second(now), common::sat_add(library_floor_second(newest), 1000));
}

// Looks at the direct folder only, so callers pass the complete set of subfolders. Items whose
// folderId is missing or not text are unfiled and left out.
std::vector<std::string> library_item_ids_in_folders(const std::vector<std::pair<std::string, Json>>& rows,
                                                     const std::set<std::string>& folders) {
  std::vector<std::string> ids;
  for (const auto& [id, doc] : rows) {
    auto folder = doc.find("folderId");
    if (folder != doc.end() && folder->is_string() && folders.contains(folder->get_ref<const std::string&>())) {
      ids.push_back(id);
    }
  }
  return ids;
}

// Returns copies, so the result does not depend on the list passed in. A card without a group
// matches an empty group_id; callers must not ask for one.
std::vector<std::pair<std::string, Json>> library_cards_of_group(const std::vector<std::pair<std::string, Json>>& cards,
                                                                 const std::string& group_id) {
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& c : cards) {
    if (json_map_str_or_empty(c.second, "occlusionGroupId") == group_id) out.push_back(c);
  }
  return out;
}

common::Result<LibraryOpResult, StoreError> library_apply_op(store::Connection& conn, const Json& body,
                                                             std::int64_t now, common::RandomSource& random) {
  // Creation uses this rounded time for its stored fields; edits and deletions get the unrounded
  // now and leave the rounding to the stamp helpers.
  const std::int64_t now_s = library_floor_second(now);
  OpFields f;
  if (body.is_object()) {
    // An unknown kind is not rejected at this point, because several operations do not need one;
    // read_kind does so for those that do.
    const std::string kind = json_map_str_or_empty(body, "kind");
    if (kind == "deck" || kind == "test") f.item_kind = kind;
  }
  // Computed before the body is looked at, so that a failing database wins over a bad body.
  const LibraryLiveness live = TELV_TRY(compute_library_liveness(conn));
  const Json* op = library_member(body, "op");
  if (op == nullptr || !op->is_string() ||
      std::find(kOps.begin(), kOps.end(), op->get_ref<const std::string&>()) == kOps.end()) {
    return LibraryOpInvalidBody{};
  }
  f.op = op->get<std::string>();
  // All fields are checked before a handler runs, so a malformed request cannot leave half of its
  // work behind.
  if (!read_fields(body, f)) return LibraryOpInvalidBody{};

  const std::string& name = f.op;
  // From here on live is a snapshot taken before the operation. It is not refreshed after writes,
  // so handlers must not expect it to show what they have just stored.
  if (name == "folder.create") return folder_create(conn, f, now_s, live, random);
  if (name == "folder.rename") return folder_rename(conn, f, now, live);
  if (name == "folder.move") return folder_move(conn, f, now, live);
  if (name == "folder.delete") return folder_delete(conn, f, now, live);
  if (name == "item.move" || name == "item.delete") return item_move_or_delete(conn, f, now, live);
  if (name == "item.rename" || name == "item.opened" || name == "item.subject") return item_change(conn, f, now, live);
  if (name == "deck.create" || name == "test.create") return item_create(conn, f, now_s, live, random);
  if (name == "test.questions") return test_questions(conn, f, now, live);
  if (name == "card.create") return card_create(conn, f, now_s, live, random);
  if (name == "card.update") return card_update(conn, f, now, live);
  return card_delete(conn, f, now, live);
}

// Runs an operation as one unit. Taking the write lock at the start keeps other writers out
// between the liveness computation and the writes that depend on it.
common::Result<LibraryOpResult, StoreError> library_apply_op_job(store::Connection& conn, const Json& body,
                                                                 const common::Clock& clock,
                                                                 common::RandomSource& random) {
  auto tx = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
  // The clock is read once the lock is held, so time spent waiting for another writer does not
  // make the stamps older. A store error returns here without a commit, which matters when a loop
  // over several items fails halfway.
  auto outcome = TELV_TRY(library_apply_op(conn, body, clock.now_millis(), random));
  // Refused, changed and not-found outcomes are committed too; they have written nothing by then,
  // so the commit just closes the transaction.
  TELV_TRY(tx.commit());
  return outcome;
}

}  // namespace telv::study
