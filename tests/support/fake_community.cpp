/*
 * Answers the community and report requests from in-memory state. answer() is the entry: it parses
 * the body, routes on method and path, and hands the bigger cases to report(), shelves(),
 * catalog(), get() and publish(). Listings live in listings_, while a user's own and copied items
 * are rows in FakeSync, tied to listings by ids stored in the rows. get() compares the versions on
 * both sides before write_copy() touches those rows; publish() goes the other way, from a synced
 * row to a listing.
 */
#include "support/fake_community.h"

#include "common/uuid.h"

#include <algorithm>
#include <cctype>

namespace telv::testing {
namespace {

using syncformat::Json;

// Row kinds that can carry a sourceListingId. Cards get no such field, so the searches for held
// copies leave them out.
constexpr const char* kLibraryKinds[] = {"flashcardDecks", "aiQuizzes", "libraryFolders"};

// With exceptions off, malformed or empty text yields a discarded value, for which is_object() is
// false; callers test that instead of catching.
Json parse(const std::string& text) { return Json::parse(text, nullptr, false); }

// A non-object, a missing key and a value of another type all give an empty string, so callers
// reject them with one test.
std::string text_of(const Json& body, const char* key) {
  if (!body.is_object()) return {};
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for the negative values that
  // plain char can give for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string param(const std::vector<std::pair<std::string, std::string>>& query, std::string_view key) {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return {};
}

bool live(const Json& data) { return data.is_object() && (!data.contains("deletedAt") || data["deletedAt"].is_null()); }

// Sets the fields that other methods read without a check, such as version, download_count and
// title. Indexing a const Json with a missing key is undefined, so build listings through here.
Json listing(const std::string& id, const char* title, const char* type, int items, int decks, int downloads,
             const char* subject, const char* description) {
  return Json{{"id", id},
              {"title", title},
              {"listing_type", type},
              {"item_count", items},
              {"deck_count", decks},
              {"download_count", downloads},
              {"version", 1},
              {"subject_name", subject},
              {"topic_name", "General"},
              {"author_display_name", "Bea Lim"},
              {"description", description},
              {"created_at", "2026-11-02T08:00:00.000Z"},
              {"status", "active"}};
}

// The library document every copied or created item starts from.
Json library_doc(const std::string& id, const std::string& title, std::int64_t now_s) {
  return Json{{"id", id},
              {"conversationId", nullptr},
              {"title", title},
              {"subjectId", nullptr},
              {"subjectName", "Fundamentals"},
              {"topicId", nullptr},
              {"topicName", "General"},
              {"createdAt", now_s},
              {"isNew", true},
              {"examCode", "demo"},
              {"sourceListingId", nullptr},
              {"sourceVersion", nullptr},
              {"publishedListingId", nullptr},
              {"publishedVersion", nullptr},
              {"publishedContentHash", nullptr},
              {"folderId", nullptr},
              {"updatedAt", now_s},
              {"deletedAt", nullptr}};
}

// The row key in write_copy() must have the same form as this id. fsrsCardId keeps cards of one
// deck apart within a second: at 1700000000, card 2 gets 1700000000002.
Json card(const std::string& deck, int n, const std::string& front, const std::string& back, std::int64_t now_s) {
  return Json{{"id", deck + "-c" + std::to_string(n)},
              {"deckId", deck},
              {"front", front},
              {"back", back},
              {"sortOrder", n},
              {"createdAt", now_s},
              {"cardType", nullptr},
              {"occlusionGroupId", nullptr},
              {"occlusionImagePath", nullptr},
              {"occlusionMaskJson", nullptr},
              {"targetMaskId", nullptr},
              {"fsrsCardId", now_s * 1000 + n},
              {"due", now_s},
              {"state", 1},
              {"step", 0},
              {"stability", nullptr},
              {"difficulty", nullptr},
              {"lastReview", nullptr},
              {"firstReviewedAt", nullptr},
              {"updatedAt", now_s},
              {"deletedAt", nullptr}};
}

// The number of questions has to agree with the questionCount of 2 in write_copy() and the
// item_count of the sample quiz and mock exam.
Json questions_json() {
  const auto q = [](const char* stem, const char* right, const char* wrong) {
    return Json{{"stem", stem},
                {"type", "single"},
                {"select_n", nullptr},
                {"stemImage", nullptr},
                {"explanation", "Shared with the community."},
                {"explanationImage", nullptr},
                {"options", Json::array({Json{{"text", right}, {"is_correct", true}, {"image", nullptr}},
                                         Json{{"text", wrong}, {"is_correct", false}, {"image", nullptr}}})}};
  };
  return Json::array({q("Normal adult resting heart rate?", "60 to 100 per minute", "100 to 140 per minute"),
                      q("First step of the nursing process?", "Assessment", "Evaluation")});
}

}  // namespace

const DemoListingIds& demo_listing_ids() {
  static const DemoListingIds ids{"d1a00000-0000-4000-8000-000000000001", "d1a00000-0000-4000-8000-000000000002",
                                  "d1a00000-0000-4000-8000-000000000003", "d1a00000-0000-4000-8000-000000000004"};
  return ids;
}

// Holds a reference to the clock, which must outlive this object. The download counts 128, 64, 40
// and 12 fix the order of the samples in shelves() and catalog() until copies change them.
FakeCommunity::FakeCommunity(const common::Clock& clock, std::string exam_id) : clock_(clock), exam_id_(std::move(exam_id)) {
  const auto& ids = demo_listing_ids();
  listings_[ids.deck] = {listing(ids.deck, "Vital signs at a glance", "flashcard", 3, 0, 128, "Fundamentals",
                                 "Normal ranges and what changes them."),
                         "", "deck"};
  listings_[ids.pack] = {listing(ids.pack, "Fundamentals starter pack", "deck_pack", 4, 2, 64, "Fundamentals",
                                 "Two decks to begin with."),
                         "", "pack"};
  listings_[ids.quiz] = {listing(ids.quiz, "Quick check: basics", "quiz", 2, 0, 40, "Practice",
                                 "Two questions to warm up."),
                         "", "test"};
  listings_[ids.mock] = {listing(ids.mock, "Mini mock exam", "mock_exam", 2, 0, 12, "Practice",
                                 "A short timed run."),
                         "", "test"};
}

bool FakeCommunity::serves(const std::string& path) {
  return path == "/v1/report-question" || path == "/v1/report-handout" || path == "/v1/community-shelves" ||
         path == "/v1/community-catalog" || path.rfind("/v1/community-listing/", 0) == 0 ||
         path == "/v1/community-my-listings" || path == "/v1/web-bayanihan-get" || path == "/v1/web-bayanihan-publish" ||
         path == "/v1/web-bayanihan-unpublish" || path == "/v1/community-report";
}

void FakeCommunity::bump_version(const std::string& listing_id) {
  auto it = listings_.find(listing_id);
  // Raises the number and leaves the content alone; an unknown id is ignored. A copy made at
  // version 1 then compares as 1 < 2 in get().
  if (it != listings_.end()) it->second.fields["version"] = it->second.fields["version"].get<int>() + 1;
}

std::vector<const FakeCommunity::Listing*> FakeCommunity::listed() const {
  std::vector<const Listing*> out;
  for (const auto& [id, l] : listings_) {
    if (!l.removed) out.push_back(&l);
  }
  // Most downloaded first. The sort is stable and the map is walked in id order, so equal counts
  // stay in id order and catalog() pages are repeatable.
  std::stable_sort(out.begin(), out.end(), [](const Listing* a, const Listing* b) {
    return a->fields["download_count"].get<int>() > b->fields["download_count"].get<int>();
  });
  return out;
}

FakeCommunityReply FakeCommunity::answer(const std::string& method, const std::string& path,
                                         const std::vector<std::pair<std::string, std::string>>& query,
                                         const std::string& raw, const std::string& user, FakeSync& sync) {
  const Json body = parse(raw);
  if (method == "POST" && (path == "/v1/report-question" || path == "/v1/report-handout")) return report(path, body, user);
  if (method == "GET" && path == "/v1/community-shelves") return {200, shelves(param(query, "exam_id"))};
  if (method == "GET" && path == "/v1/community-catalog") return {200, catalog(query)};
  if (method == "GET" && path.rfind("/v1/community-listing/", 0) == 0) {
    const auto it = listings_.find(path.substr(std::string_view("/v1/community-listing/").size()));
    if (it == listings_.end() || it->second.removed) return {404, Json{{"error", "not_found"}}};
    return {200, it->second.fields};
  }
  if (method == "GET" && path == "/v1/community-my-listings") {
    Json mine = Json::array();
    for (const auto& [id, l] : listings_) {
      if (l.owner == user && !l.removed) mine.push_back(l.fields);
    }
    return {200, Json{{"listings", mine}}};
  }
  // Past this line the body is a JSON object, which get() needs because body.value() throws on
  // other types. A GET for a POST path ends here with 400, not 404.
  if (method != "POST" || !body.is_object()) return {400, Json{{"error", "invalid_body"}}};
  if (path == "/v1/web-bayanihan-get") return get(body, user, sync);
  if (path == "/v1/web-bayanihan-publish") return publish(body, user, sync);
  if (path == "/v1/web-bayanihan-unpublish") {
    const auto it = listings_.find(text_of(body, "listingId"));
    if (it == listings_.end() || it->second.owner != user || it->second.removed) return {404, Json{{"error", "not_found"}}};
    // The entry stays in the map with its version and owner, so a later publish() of the same item
    // can go on under the same id.
    it->second.removed = true;
    return {200, Json{{"ok", true}}};
  }
  if (path == "/v1/community-report") {
    const std::string id = text_of(body, "listing_id");
    if (!listings_.contains(id)) return {404, Json{{"error", "not_found"}}};
    // insert() gives false for a key already present, so testing and recording are one step. The
    // kind inside the key separates listings from the questions and handouts in the same set.
    // These reports do not count towards kDailyReports.
    const bool again = !reported_.insert(user + "|listing|" + id).second;
    return {200, Json{{"ok", true}, {"status", again ? "already_reported" : "reported"}}};
  }
  return {404, Json{{"error", "not_found"}}};
}

FakeCommunityReply FakeCommunity::report(const std::string& path, const Json& body, const std::string& user) {
  const bool handout = path == "/v1/report-handout";
  // Handout "h1" and block "b2" give "h1#b2". With both ids missing the result is "#", which is
  // rejected below; one id alone passes.
  const std::string subject =
      handout ? text_of(body, "handout_id") + "#" + text_of(body, "block_id") : text_of(body, "question_id");
  if (!body.is_object() || subject.empty() || subject == "#" || text_of(body, "reason").empty()) {
    return {400, Json{{"error", "invalid_body"}}};
  }
  const std::string key = user + (handout ? "|handout|" : "|question|") + subject;
  // Tested before the daily count, so a repeat uses up no allowance and is still answered this way
  // once the limit is reached.
  if (reported_.contains(key)) return {200, Json{{"ok", true}, {"status", "already_reported"}}};
  // Whole days since the epoch change at midnight UTC: second 172799 is day 1, second 172800 is
  // day 2. A new day's key starts at zero, so nothing needs a reset.
  int& today = reports_today_[user + "|" + std::to_string(clock_.unix_now_secs() / 86400)];
  // The tenth new report sees 9 and passes, the eleventh sees 10. A refused report is not put in
  // reported_, so it can succeed the next day.
  if (today >= kDailyReports) return {429, Json{{"error", "daily_limit_reached"}}};
  ++today;
  reported_.insert(key);
  return {200, Json{{"ok", true}, {"status", "reported"}}};
}

Json FakeCommunity::shelves(const std::string& exam_id) const {
  Json top = Json::array();
  Json shelves = Json::array();
  if (exam_id != exam_id_) return Json{{"top", top}, {"shelves", shelves}};
  std::map<std::string, Json> by_subject;
  for (const Listing* l : listed()) {
    if (top.size() < 3) top.push_back(l->fields);
    // push_back turns the null of a new key into an array. Items keep the download order within a
    // shelf, and the map sorts the shelves by name. The untouched samples give two shelves,
    // Fundamentals and Practice, of 2 items each.
    by_subject[l->fields["subject_name"].get<std::string>()].push_back(l->fields);
  }
  for (auto& [subject, items] : by_subject) {
    shelves.push_back(Json{{"subject_name", subject}, {"total", items.size()}, {"items", items}});
  }
  return Json{{"top", top}, {"shelves", shelves}};
}

Json FakeCommunity::catalog(const std::vector<std::pair<std::string, std::string>>& query) const {
  Json items = Json::array();
  if (param(query, "exam_id") != exam_id_) return Json{{"items", items}, {"next_cursor", nullptr}};
  const std::string q = lower(param(query, "q"));
  const std::string subject = param(query, "subject_name");
  const std::string type = param(query, "listing_type");
  const std::string ids = param(query, "ids");
  std::size_t limit = 24;
  // Anything but one to eight digits is ignored and leaves the default, so std::stoul cannot throw
  // or overflow.
  const auto digits = [](const std::string& t) { return !t.empty() && t.size() < 9 && std::all_of(t.begin(), t.end(), ::isdigit); };
  // 0 becomes 1 and 99 becomes 50. With at least one item on a page, following next_cursor makes
  // progress.
  if (const std::string l = param(query, "limit"); digits(l)) limit = std::clamp<std::size_t>(std::stoul(l), 1, 50);
  std::size_t from = 0;
  if (const std::string c = param(query, "cursor"); digits(c)) {
    from = std::stoul(c);
  }
  std::vector<const Listing*> matched;
  for (const Listing* l : listed()) {
    const std::string id = l->fields["id"].get<std::string>();
    if (!q.empty() && lower(l->fields["title"].get<std::string>()).find(q) == std::string::npos) continue;
    if (!subject.empty() && l->fields["subject_name"] != subject) continue;
    if (!type.empty() && l->fields["listing_type"] != type) continue;
    // Commas go around both strings so that a whole id has to match: ",12," is not found in
    // ",312,", while a bare "12" would be.
    if (param(query, "ids").size() > 0 && ("," + ids + ",").find("," + id + ",") == std::string::npos) continue;
    matched.push_back(l);
  }
  for (std::size_t i = from; i < matched.size() && items.size() < limit; ++i) items.push_back(matched[i]->fields);
  // Four matches with a limit of 3: the first page has 0 + 3 < 4 and gives cursor "3"; the second
  // has 3 + 1 < 4, which is false, and gives null. A cursor past the end yields no items and null.
  const bool more = from + items.size() < matched.size();
  return Json{{"items", items}, {"next_cursor", more ? Json(std::to_string(from + items.size())) : Json(nullptr)}};
}

// With replace set, restamps the copies a user holds; without it, creates rows under fresh ids.
// The caller must check first, or a held listing is copied twice.
void FakeCommunity::write_copy(const Listing& l, const std::string& user, FakeSync& sync, bool replace) {
  const std::string listing_id = l.fields["id"].get<std::string>();
  const int version = l.fields["version"].get<int>();
  const std::int64_t now_s = clock_.unix_now_secs();
  if (replace) {
    // An update keeps the copy where it is and moves its version on.
    for (const char* kind : kLibraryKinds) {
      // A pack's folder and decks are all restamped. get() goes by the lowest version it finds, so
      // a row left behind would keep the update on offer.
      for (const auto& [key, row] : sync.user(user).rows) {
        if (key.first != kind || !live(row.data) || row.data.value("sourceListingId", Json()) != listing_id) continue;
        // Two fields change on a copy of the row, so its title, folder and other content survive
        // the update.
        Json data = row.data;
        data["sourceVersion"] = version;
        data["updatedAt"] = now_s;
        sync.put_row(user, kind, key.second, std::move(data));
      }
    }
    return;
  }
  // Stores the listing and version that get() later searches for. The pack key is given for the
  // parts of a pack, to tell its folder and decks apart.
  const auto provenance = [&](Json doc, const std::optional<std::string>& pack_key) {
    doc["sourceListingId"] = listing_id;
    doc["sourceVersion"] = version;
    if (pack_key) doc["sourcePackKey"] = *pack_key;
    return doc;
  };
  const std::string title = l.fields["title"].get<std::string>();
  if (l.item_kind == "deck") {
    const std::string deck = common::uuid_v4();
    sync.put_row(user, "flashcardDecks", deck, provenance(library_doc(deck, title, now_s), std::nullopt));
    // The last literal is split before the C because a hex escape takes in every hex digit that
    // follows, and C is one. The two bytes are the UTF-8 degree sign.
    const char* cards[][2] = {{"Pulse", "60 to 100 per minute"}, {"Respiration", "12 to 20 per minute"},
                              {"Temperature", "36.5 to 37.5 \xC2\xB0""C"}};
    for (int n = 0; n < 3; ++n) sync.put_row(user, "flashcards", deck + "-c" + std::to_string(n + 1),
                                             card(deck, n + 1, cards[n][0], cards[n][1], now_s));
    return;
  }
  if (l.item_kind == "pack") {
    const std::string folder = common::uuid_v4();
    Json f{{"id", folder}, {"parentId", nullptr}, {"kind", "deck"}, {"name", title}, {"createdAt", now_s},
           {"updatedAt", now_s}, {"deletedAt", nullptr}};
    sync.put_row(user, "libraryFolders", folder, provenance(std::move(f), listing_id + ":folder"));
    // Two decks of two cards agree with the sample pack's deck_count of 2 and item_count of 4. The
    // pack keys end in ":1" and ":2", next to ":folder" above.
    for (int d = 1; d <= 2; ++d) {
      const std::string deck = common::uuid_v4();
      Json doc = library_doc(deck, d == 1 ? "Asepsis" : "Body mechanics", now_s);
      doc["folderId"] = folder;
      sync.put_row(user, "flashcardDecks", deck, provenance(std::move(doc), listing_id + ":" + std::to_string(d)));
      sync.put_row(user, "flashcards", deck + "-c1", card(deck, 1, "Key idea " + std::to_string(d), "Shared note", now_s));
      sync.put_row(user, "flashcards", deck + "-c2", card(deck, 2, "Second idea", "Another note", now_s));
    }
    return;
  }
  const std::string test = common::uuid_v4();
  Json doc = library_doc(test, title, now_s);
  // Stored as JSON text in a string field, not as a nested array.
  doc["questionsJson"] = questions_json().dump();
  doc["questionCount"] = 2;
  doc["testType"] = l.fields["listing_type"] == "mock_exam" ? "mock_exam" : "quiz";
  doc["attemptCount"] = 0;
  doc["bestCorrect"] = nullptr;
  sync.put_row(user, "aiQuizzes", test, provenance(std::move(doc), std::nullopt));
}

// An outdated copy is reported, or restamped if the caller asked for the update. A current copy is
// answered as added with nothing written. With no copy, new rows are made and the download is
// counted.
FakeCommunityReply FakeCommunity::get(const Json& body, const std::string& user, FakeSync& sync) {
  const auto it = listings_.find(text_of(body, "listingId"));
  if (it == listings_.end() || it->second.removed) return {404, Json{{"error", "not_found"}}};
  const Listing& l = it->second;
  const std::string listing_id = it->first;
  const int version = l.fields["version"].get<int>();
  // The JSON value true is required; "true" or 1 leaves this false.
  const bool update = body.value("update", Json(false)) == Json(true);
  // What the user holds of it already: the top item and its oldest version.
  std::optional<std::string> held_id;
  std::optional<std::int64_t> held_version;
  for (const char* kind : kLibraryKinds) {
    for (const auto& [key, row] : sync.user(user).rows) {
      if (key.first != kind || !live(row.data) || row.data.value("sourceListingId", Json()) != listing_id) continue;
      // For a pack the folder stands for the whole, and its decks count for their version alone.
      // If the folder is deleted but decks remain, held_id stays empty and a full new copy is
      // made.
      const bool top = l.item_kind != "pack" || std::string_view(kind) == "libraryFolders";
      if (top) held_id = key.second;
      const Json v = row.data.value("sourceVersion", Json());
      // Keeps the minimum: a folder at version 2 with a deck at 1 gives 1, so an update is due. If
      // no row has an integer version, the tests below use 0.
      if (v.is_number_integer()) held_version = std::min(held_version.value_or(v.get<std::int64_t>()), v.get<std::int64_t>());
    }
  }
  if (held_id && held_version.value_or(0) < version && !update) {
    return {200, Json{{"status", "update_available"}, {"kind", l.item_kind}, {"id", *held_id}, {"version", version}}};
  }
  if (held_id && held_version.value_or(0) < version) {
    write_copy(l, user, sync, true);
    return {200, Json{{"status", "updated"}, {"kind", l.item_kind}, {"id", *held_id}}};
  }
  if (held_id) return {200, Json{{"status", "added"}, {"kind", l.item_kind}, {"id", *held_id}}};
  write_copy(l, user, sync, false);
  it->second.fields["download_count"] = it->second.fields["download_count"].get<int>() + 1;
  // write_copy() makes the ids itself and returns none, so a second search picks up the new one.
  for (const char* kind : kLibraryKinds) {
    for (const auto& [key, row] : sync.user(user).rows) {
      if (key.first == kind && row.data.value("sourceListingId", Json()) == listing_id && live(row.data) &&
          (l.item_kind != "pack" || std::string_view(kind) == "libraryFolders")) {
        held_id = key.second;
      }
    }
  }
  return {200, Json{{"status", "added"}, {"kind", l.item_kind}, {"id", held_id.value_or("")}}};
}

// Builds a listing from a row of the user's library and writes the listing id back into that row.
// Publishing again then finds the id and raises the version instead of adding another listing.
FakeCommunityReply FakeCommunity::publish(const Json& body, const std::string& user, FakeSync& sync) {
  const std::string kind = text_of(body, "kind");
  const std::string id = text_of(body, "id");
  const char* row_kind = kind == "deck" ? "flashcardDecks" : kind == "test" ? "aiQuizzes" : nullptr;
  if (row_kind == nullptr) return {400, Json{{"error", "invalid_body"}}};
  const auto& rows = sync.user(user).rows;
  const auto row = rows.find({row_kind, id});
  // Only what reached the backend through sync can be published.
  if (row == rows.end() || !live(row->second.data)) return {404, Json{{"error", "not_found"}}};
  Json item = row->second.data;
  std::string listing_id = text_of(item, "publishedListingId");
  auto existing = listings_.find(listing_id);
  int version = 1;
  // An id that names another user's listing is not reused; the item gets a fresh one and starts at
  // version 1. The user's own unpublished listing is reused, so version 2 is followed by 3.
  if (existing != listings_.end() && existing->second.owner == user) {
    version = existing->second.fields["version"].get<int>() + 1;
    existing->second.removed = false;
  } else {
    listing_id = common::uuid_v4();
  }
  const bool deck = kind == "deck";
  int count = 0;
  if (deck) {
    // A deck is counted by its live card rows, whereas a test carries its own questionCount, taken
    // as 0 if it is not an integer.
    for (const auto& [key, r] : rows) {
      if (key.first == "flashcards" && live(r.data) && r.data.value("deckId", Json()) == id) ++count;
    }
  } else {
    count = static_cast<int>(item.value("questionCount", Json(0)).is_number_integer() ? item["questionCount"].get<int>() : 0);
  }
  // The empty strings are placeholders: the helper takes C strings, and the row's text is set in
  // the lines below.
  Json fields = listing(listing_id, "", deck ? "flashcard" : "quiz", count, 0, 0, "", "");
  fields["title"] = text_of(item, "title");
  fields["subject_name"] = text_of(item, "subjectName").empty() ? "General" : text_of(item, "subjectName");
  fields["description"] = text_of(body, "description");
  fields["author_display_name"] = "Test Learner";
  fields["version"] = version;
  if (!deck && text_of(item, "testType") == "mock_exam") fields["listing_type"] = "mock_exam";
  listings_[listing_id] = Listing{std::move(fields), user, deck ? "deck" : "test", false};
  item["publishedListingId"] = listing_id;
  item["publishedVersion"] = version;
  item["updatedAt"] = clock_.unix_now_secs();
  sync.put_row(user, row_kind, id, std::move(item));
  return {200, Json{{"ok", true}, {"listingId", listing_id}, {"version", version}}};
}

}  // namespace telv::testing
