/*
 * Serves the community catalogue by joining what the local database holds with what the backend
 * answers. For the screen, `community_sources_job` first reads the exam and held versions from the
 * store, and `community_screen` then turns them and the page's filters into at most one backend
 * read. `community_call` handles one listing and the actions, checking the input before anything
 * is sent. Reads report backend trouble inside a 200 reply, while actions pass through
 * `community_reply` and keep an error status. The coroutines own their body and seams, so pointers
 * and references into them stay valid across each wait.
 */
#include "online/community.h"

#include "common/saturating.h"
#include "common/url.h"
#include "common/uuid.h"
#include "study/common/unicode_text.h"
#include "study/handouts/exam_choice.h"
#include "study/library/library_liveness.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace telv::online {
namespace {

// Equal to the "limit" sent with the library tab's query, so one page has room for every listing
// asked for.
constexpr std::size_t kLibraryHeldIds = 50;
// Listing ids are UUIDs; a synced document naming something far longer is not a listing, and
// carrying it would swell every read of the screen.
constexpr std::size_t kListingIdMaxBytes = 128;

constexpr std::array<std::string_view, 6> kListingReportReasons{"inappropriate", "copyright", "low_quality",
                                                                 "broken_content", "spam", "other"};
constexpr std::array<std::string_view, 4> kListingTypes{"flashcard", "deck_pack", "quiz", "mock_exam"};

const Json* member(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& body, std::string_view key) {
  const Json* v = member(body, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Ids pass this check before they are sent. One of them is appended to a URL path unescaped, which
// works because UUID text holds only hexadecimal digits and dashes.
const std::string* uuid_member(const Json& body, std::string_view key) {
  const std::string* t = text_member(body, key);
  return t != nullptr && common::is_uuid_text(*t) ? t : nullptr;
}

using Pairs = std::vector<std::pair<std::string_view, std::optional<std::string>>>;

// Form-encoded pairs in order; a pair without a value is left out.
std::string query_text(const Pairs& pairs) {
  std::string q;
  for (const auto& [k, v] : pairs) {
    // Only an absent value drops its pair; an empty string would still be written as "k=". With
    // "exam_id" = "x", no "q" and "limit" = "24" the result is "exam_id=x&limit=24".
    if (!v) continue;
    if (!q.empty()) q.push_back('&');
    q += common::form_urlencode(k) + "=" + common::form_urlencode(*v);
  }
  return q;
}

// Per listing: whether any copy came in a pack, the oldest pack member and the newest copy.
struct HeldCopies {
  bool pack = false;
  std::optional<std::int64_t> oldest_pack_member;
  std::optional<std::int64_t> newest;
};

// `sourceVersion` as a whole number: finite numbers truncated toward zero and clamped.
std::optional<std::int64_t> source_version(store::Statement& s, int col) {
  // The stored type decides, so a version kept as the text "3" gives nothing instead of being
  // converted, while 2.9 gives 2.
  switch (s.column_type(col)) {
    case SQLITE_INTEGER: {
      auto v = s.column_int64(col);
      return v ? std::optional<std::int64_t>(*v) : std::nullopt;
    }
    case SQLITE_FLOAT: {
      auto v = s.column_double(col);
      if (!v || !std::isfinite(*v)) return std::nullopt;
      return common::f64_to_i64(*v);
    }
    default: return std::nullopt;
  }
}

OnlineReply offline_reply(const account::AccountError& e) {
  switch (relay_failure(e)) {
    case RelayFailure::offline: return error_reply(503, "offline");
    case RelayFailure::session_ended: return error_reply(401, "signed_out");
    case RelayFailure::other: break;
  }
  return error_reply(500, "failed");
}

// Does nothing when no sync function was supplied. The reference must outlive the wait, which
// holds because the calling coroutine keeps `seams` in its own frame.
asio::awaitable<void> pass(const CommunitySeams& seams) {
  if (!seams.sync_pass_waiting) co_return;
  auto passing = seams.sync_pass_waiting();
  (void)co_await std::move(passing);
}

asio::awaitable<OnlineReply> post(const CommunitySeams& seams, std::string path, Json body,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  // The body is always wrapped in a filled optional, so even an empty object goes out as a POST.
  auto calling = seams.backend(std::move(path), std::optional<Json>(std::move(body)), timeout);
  const CommunityBackendResult result = co_await std::move(calling);
  co_return community_reply(result);
}

}  // namespace

// The returned callable must stay alive until its awaitable finishes, because the coroutine
// reaches `core` through the closure. Callers here keep it in their `seams` for that long.
CommunityBackendCall community_account_call(account::AccountCore& core) {
  return [&core](std::string path, std::optional<Json> body,
                 std::optional<std::chrono::milliseconds> timeout) -> asio::awaitable<CommunityBackendResult> {
    if (!timeout) {
      auto calling = account::account_api_call(core, path, body);
      co_return co_await std::move(calling);
    }
    // The same request as account_api_call, with a time-out for the whole of it.
    auto getting_token = account::account_access_token(core);
    auto token = co_await std::move(getting_token);
    if (!token) co_return common::fail(std::move(token.error()));
    auto getting_device = account::account_device_id(core);
    const auto device = co_await std::move(getting_device);
    // Held here: the request keeps a reference to it until it is sent.
    const Json sent = body.value_or(Json::object());
    auto posting = account::api_post_json(core, path, *token, sent, device, timeout);
    co_return co_await std::move(posting);
  };
}

std::optional<CommunityPath> community_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, CommunityPath>, 6> kPaths{{
      {"local/bayanihan", CommunityPath::screen},
      {"local/bayanihan/listing", CommunityPath::listing},
      {"/api/telv/bayanihan/get", CommunityPath::get},
      {"/api/telv/bayanihan/publish", CommunityPath::publish},
      {"/api/telv/bayanihan/unpublish", CommunityPath::unpublish},
      {"/api/telv/bayanihan/report", CommunityPath::report},
  }};
  // Whole-string comparison: a trailing slash or a query string makes the path unknown.
  for (const auto& [p, which] : kPaths) {
    if (p == path) return which;
  }
  return std::nullopt;
}

// Folds all live copies of a listing into one version. Rows are read in no particular order, so
// the fold uses only minimum, maximum and a flag that is never cleared.
common::Result<CommunitySources, store::StoreError> community_sources_job(store::Connection& conn) {
  auto exam = TELV_TRY(study::resolve_exam(conn, std::nullopt));
  const study::LibraryLiveness live = TELV_TRY(study::compute_library_liveness(conn));
  // `data` is JSON in every row: the index over its generated `deleted_at` parses it on every write.
  auto s = TELV_TRY(conn.prepare(
      "SELECT kind, id, json_extract(data, '$.sourceListingId'), json_extract(data, '$.sourceVersion'),\n"
      "       coalesce(json_type(data, '$.sourcePackKey'), 'null') <> 'null'\n"
      "FROM rows\n"
      "WHERE kind IN ('aiQuizzes', 'flashcardDecks', 'libraryFolders')\n"
      "  AND json_type(data, '$.sourceListingId') = 'text'"));
  std::map<std::string, HeldCopies> copies;  // byte order of the listing id
  while (TELV_TRY(s.step())) {
    const std::string kind = TELV_TRY(s.column_text(0));
    const std::string id = TELV_TRY(s.column_text(1));
    // The query admits three kinds, so the last branch is "aiQuizzes". Each kind has its own set
    // because the ids are looked up per kind.
    const std::set<std::string>& dead = kind == "libraryFolders"   ? live.dead_folders
                                        : kind == "flashcardDecks" ? live.dead_decks
                                                                   : live.dead_tests;
    if (dead.contains(id)) continue;
    std::string listing = TELV_TRY(s.column_text(2));
    if (listing.size() > kListingIdMaxBytes) continue;
    // The entry is created before the version is known, so a copy without a usable version still
    // counts as held.
    HeldCopies& h = copies[std::move(listing)];
    const auto version = source_version(s, 3);
    // The query folds a missing key and a JSON null into 0, so this column is never NULL.
    const bool in_pack = TELV_TRY(s.column_int64(4)) != 0;
    if (in_pack) {
      h.pack = true;
      // `value_or(*version)` lets the first version seen stand as the starting minimum; no
      // sentinel is needed.
      if (version) h.oldest_pack_member = std::min(h.oldest_pack_member.value_or(*version), *version);
    }
    if (version) h.newest = std::max(h.newest.value_or(*version), *version);
  }
  CommunitySources out;
  for (const auto& [listing, h] : copies) {
    // The map is sorted, so the cut at the limit keeps the same listings on every read of an
    // unchanged library.
    if (out.held.size() >= kHeldListingsMax) break;
    // One outdated deck makes its whole pack outdated.
    out.held[listing] = (h.pack ? h.oldest_pack_member : h.newest).value_or(0);
  }
  if (exam) {
    out.exam = Json{{"id", exam->id}, {"code", exam->code}, {"name", exam->name}, {"shortName", exam->short_name}};
  }
  return out;
}

std::optional<std::string> trimmed_text_param(const Json& body, std::string_view key, std::size_t n) {
  const std::string* t = text_member(body, key);
  if (t == nullptr) return std::nullopt;
  // Trimming comes before cutting, so leading blanks do not use up the `n` characters. The cut
  // text is not trimmed again: "ab cd" with n = 3 gives "ab " with its blank. Cutting by code
  // points never splits a UTF-8 sequence.
  std::string cut = study::first_code_points(study::trim_unicode_white_space(*t), n);
  if (cut.empty()) return std::nullopt;
  return cut;
}

asio::awaitable<Json> community_backend_get(const CommunityBackendCall& backend, std::string path) {
  auto calling = backend(std::move(path), std::nullopt, std::nullopt);
  const CommunityBackendResult r = co_await std::move(calling);
  const auto failed = [](std::string code) { return Json{{"ok", false}, {"code", std::move(code)}}; };
  if (!r) {
    // A request that got no answer has no status, so the account error is mapped to a code
    // instead.
    switch (relay_failure(r.error())) {
      case RelayFailure::offline: co_return failed("offline");
      case RelayFailure::session_ended: co_return failed("signed_out");
      case RelayFailure::other: co_return failed("failed");
    }
  }
  if (r->status >= 200 && r->status <= 299) co_return Json{{"ok", true}, {"data", r->body}};
  if (r->status == 401) co_return failed("signed_out");
  if (r->status >= 500) co_return failed("failed");
  // Other refusals hand the backend's own code to the page: a 404 with {"error": "gone"} gives
  // {"ok": false, "code": "gone"}. For 401 and 5xx the body is not consulted.
  const std::string* code = text_member(r->body, "error");
  co_return failed(code != nullptr ? *code : "failed");
}

OnlineReply community_reply(const CommunityBackendResult& result) {
  if (!result) return offline_reply(result.error());
  const std::uint16_t status = result->status;
  if (status == 401) return error_reply(401, "signed_out");
  if (status < 200 || status > 299) {
    // The status and the other members of an error body are kept, but "error" is made text in
    // every case: a 409 with an array as body becomes 409 with {"error": "failed"}.
    Json body = result->body.is_object() ? result->body : Json::object();
    if (text_member(body, "error") == nullptr) body["error"] = "failed";
    return OnlineReply{status, std::move(body)};
  }
  // Every 2xx becomes 200, and an answer that is no object is replaced, so the page can rely on
  // receiving an object.
  if (result->body.is_object()) return OnlineReply{200, result->body};
  return OnlineReply{200, Json{{"ok", true}}};
}

bool is_listing_report_reason(std::string_view reason) {
  return std::find(kListingReportReasons.begin(), kListingReportReasons.end(), reason) != kListingReportReasons.end();
}

asio::awaitable<OnlineReply> community_screen(CommunitySources sources, Json body, CommunitySeams seams) {
  // Every catalogue query but the user's own listings needs an exam id. Without an exam nothing is
  // requested, and the reply has no "tab" or "main".
  if (!sources.exam) co_return OnlineReply{200, Json{{"exam", nullptr}, {"held", std::move(sources.held)}}};
  // A copy, because the exam object itself is moved into the reply at the end.
  const std::string exam_id = (*sources.exam)["id"].get<std::string>();
  const std::string* tab_text = text_member(body, "tab");
  const std::string tab = tab_text != nullptr && (*tab_text == "library" || *tab_text == "mine") ? *tab_text : "browse";
  auto q = trimmed_text_param(body, "q", 120);
  auto subject = trimmed_text_param(body, "subject", 120);
  auto type = trimmed_text_param(body, "type", 20);
  // An unknown type is dropped, not refused. If no other filter is set, the request then falls
  // back to the shelves.
  if (type && std::find(kListingTypes.begin(), kListingTypes.end(), *type) == kListingTypes.end()) type.reset();
  auto cursor = trimmed_text_param(body, "cursor", 120);

  // Stays empty only for the library tab when no held id is usable; the backend is then not asked.
  std::optional<std::string> path;
  if (tab == "mine") {
    path = "/v1/community-my-listings";
  } else if (tab == "library") {
    std::string ids;
    std::size_t taken = 0;
    for (const auto& [listing, version] : sources.held.items()) {
      if (taken == kLibraryHeldIds) break;
      // Skipped ids do not count towards the 50, so unusable entries cannot crowd out valid ones.
      // `held` may have up to 500 entries; those after the first 50 usable ids are left out of the
      // query.
      if (!common::is_uuid_text(listing)) continue;
      if (taken++ > 0) ids.push_back(',');
      ids += listing;
    }
    if (taken > 0) {
      path = "/v1/community-catalog?" + query_text({{"exam_id", exam_id}, {"ids", ids}, {"limit", "50"}, {"packs", "1"}});
    }
  } else if (!q && !subject && !type && !cursor) {
    // The plain browse view, with no search, filter or cursor. Any one of them leads to the flat
    // catalogue query below.
    path = "/v1/community-shelves?" + query_text({{"exam_id", exam_id}, {"packs", "1"}});
  } else {
    // Filters that are absent are left out by `query_text`, so the same list serves every
    // combination.
    path = "/v1/community-catalog?" + query_text({{"exam_id", exam_id},
                                                  {"q", q},
                                                  {"subject_name", subject},
                                                  {"listing_type", type},
                                                  {"sort", "most_downloaded"},
                                                  {"cursor", cursor},
                                                  {"limit", "24"},
                                                  {"packs", "1"}});
  }
  // The reply for a library tab with nothing to ask about has the shape of a successful empty
  // page, so the page needs no special case.
  Json main = Json{{"ok", true}, {"data", Json{{"items", Json::array()}, {"next_cursor", nullptr}}}};
  if (path) {
    auto getting = community_backend_get(seams.backend, std::move(*path));
    // A backend failure ends up inside "main" with the reply still 200, so the exam and held
    // versions reach the page even when offline.
    main = co_await std::move(getting);
  }
  co_return OnlineReply{200, Json{{"exam", std::move(*sources.exam)},
                                  {"held", std::move(sources.held)},
                                  {"tab", tab},
                                  {"main", std::move(main)}}};
}

asio::awaitable<OnlineReply> community_call(CommunityPath which, Json body, CommunitySeams seams) {
  switch (which) {
    case CommunityPath::screen: break;
    case CommunityPath::listing: {
      const std::string* id = uuid_member(body, "id");
      // A malformed id is answered in the same form as a failed read, whereas the actions below
      // refuse one with a 400.
      if (id == nullptr) co_return OnlineReply{200, Json{{"ok", false}, {"code", "not_found"}}};
      auto getting = community_backend_get(seams.backend, "/v1/community-listing/" + *id);
      Json read = co_await std::move(getting);
      co_return OnlineReply{200, std::move(read)};
    }
    case CommunityPath::get: {
      const std::string* id = uuid_member(body, "listingId");
      if (id == nullptr) co_return error_reply(400, "invalid_body");
      const Json* update = member(body, "update");
      // Only a JSON true asks for an update; a missing member, 1 or the text "true" is sent as
      // false.
      Json sent{{"listingId", *id}, {"update", update != nullptr && update->is_boolean() && update->get<bool>()}};
      auto getting = post(seams, "/v1/web-bayanihan-get", std::move(sent), seams.get_timeout);
      OnlineReply reply = co_await std::move(getting);
      const std::string* status = text_member(reply.body, "status");
      // A sync pass is worth its time only when the backend says it added or changed something.
      // Other statuses and failures return at once.
      if (reply.status == 200 && status != nullptr && (*status == "added" || *status == "updated")) {
        co_await pass(seams);
      }
      co_return reply;
    }
    case CommunityPath::publish: {
      const std::string* kind = text_member(body, "kind");
      const std::string* id = text_member(body, "id");
      if (kind == nullptr || (*kind != "deck" && *kind != "test")) co_return error_reply(400, "invalid_body");
      // The id here names an item of the user's library, not a listing, so it need not be a UUID;
      // it is limited to 100 bytes.
      if (id == nullptr || id->empty() || id->size() > 100) co_return error_reply(400, "invalid_body");
      Json sent{{"kind", *kind}, {"id", *id}};
      // Optional texts are cut but not trimmed, and an empty one is still sent. A member that is
      // absent or not text is left out of the request.
      if (const std::string* d = text_member(body, "description")) sent["description"] = study::first_code_points(*d, 2000);
      if (const std::string* c = text_member(body, "examCode")) sent["examCode"] = study::first_code_points(*c, 32);
      // The backend publishes what it holds: let it have the item's latest state first.
      co_await pass(seams);
      auto publishing = post(seams, "/v1/web-bayanihan-publish", std::move(sent));
      OnlineReply reply = co_await std::move(publishing);
      // The second pass fetches what publishing changed in the user's rows. It is skipped on
      // failure, where the reply goes back as it is.
      if (reply.status == 200) co_await pass(seams);
      co_return reply;
    }
    case CommunityPath::unpublish: {
      const std::string* id = uuid_member(body, "listingId");
      if (id == nullptr) co_return error_reply(400, "invalid_body");
      auto unpublishing = post(seams, "/v1/web-bayanihan-unpublish", Json{{"listingId", *id}});
      OnlineReply reply = co_await std::move(unpublishing);
      if (reply.status == 200) co_await pass(seams);
      co_return reply;
    }
    case CommunityPath::report: {
      const std::string* id = uuid_member(body, "listingId");
      const std::string* reason = text_member(body, "reason");
      // The reason is matched against the fixed list first, so an unknown one is refused without a
      // request.
      if (id == nullptr || reason == nullptr || !is_listing_report_reason(*reason)) co_return error_reply(400, "invalid_body");
      Json sent{{"listing_id", *id}, {"reason", *reason}};
      if (const std::string* c = text_member(body, "comment")) sent["comment"] = study::first_code_points(*c, 1000);
      auto reporting = post(seams, "/v1/community-report", std::move(sent));
      co_return co_await std::move(reporting);
    }
  }
  // Reached for `screen`, which needs the sources job's result and is answered by
  // `community_screen` instead.
  co_return error_reply(500, "failed");
}

}  // namespace telv::online
