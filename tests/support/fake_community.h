#pragma once
// The fake backend's question and handout reports and its community catalogue ("Bayanihan"),
// per user. Pure state and replies; the fake's lock guards every call and fake_backend.cpp does
// the HTTP plumbing:
//   POST /v1/report-question, /v1/report-handout   {"ok", "status": "reported"}; a repeat of the
//        same question (or handout block) by the same user answers "already_reported"; past
//        `kDailyReports` new reports in a UTC day, 429 "daily_limit_reached"
//   GET  /v1/community-shelves?exam_id=E&packs=1    {"top", "shelves": [{"subject_name", "total", "items"}]}
//   GET  /v1/community-catalog?exam_id=E&...        {"items", "next_cursor"}: "q", "subject_name",
//        "listing_type", "ids" filter; "cursor" is an offset; "limit" (at most 50)
//   GET  /v1/community-listing/<id>                 the listing, or 404 "not_found"
//   GET  /v1/community-my-listings                  {"listings"}: what this user published
//   POST /v1/web-bayanihan-get                      copies a listing into the user's synced
//        library (decks, cards, tests, a pack's folder) with "sourceListingId"/"sourceVersion";
//        {"status": "added" | "updated" | "update_available", "kind", "id"}
//   POST /v1/web-bayanihan-publish                  publishes a deck or test the user holds
//        through sync (404 "not_found" otherwise); {"ok", "listingId", "version"}
//   POST /v1/web-bayanihan-unpublish                the user's own listing, else 404
//   POST /v1/community-report                       {"status": "reported" | "already_reported"}
// The sample exam "demo" comes with four listings: a deck, a deck pack, a quiz and a mock exam.
#include "support/fake_sync.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace telv::testing {

struct FakeCommunityReply {
  int status = 200;
  syncformat::Json body;
};

// The sample listings' ids, in the order above.
struct DemoListingIds {
  std::string deck, pack, quiz, mock;
};
const DemoListingIds& demo_listing_ids();

class FakeCommunity {
 public:
  static constexpr int kDailyReports = 10;

  FakeCommunity(const common::Clock& clock, std::string exam_id);

  // Whether `path` is one of the paths above.
  static bool serves(const std::string& path);
  // `query` is the decoded query of a GET; `body` the raw body of a POST.
  FakeCommunityReply answer(const std::string& method, const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& query, const std::string& body,
                            const std::string& user, FakeSync& sync);

  // A newer version of a listing (its copies then have an update).
  void bump_version(const std::string& listing_id);

 private:
  struct Listing {
    syncformat::Json fields;  // as the catalogue lists it
    std::string owner;        // the publishing user; empty for the samples
    std::string item_kind;    // "deck", "test" or "pack"
    bool removed = false;
  };
  FakeCommunityReply report(const std::string& path, const syncformat::Json& body, const std::string& user);
  FakeCommunityReply get(const syncformat::Json& body, const std::string& user, FakeSync& sync);
  FakeCommunityReply publish(const syncformat::Json& body, const std::string& user, FakeSync& sync);
  syncformat::Json catalog(const std::vector<std::pair<std::string, std::string>>& query) const;
  syncformat::Json shelves(const std::string& exam_id) const;
  std::vector<const Listing*> listed() const;
  void write_copy(const Listing& l, const std::string& user, FakeSync& sync, bool replace);

  const common::Clock& clock_;
  std::string exam_id_;
  std::map<std::string, Listing> listings_;  // by id
  std::set<std::string> reported_;           // user + what was reported
  std::map<std::string, int> reports_today_; // user + day number
};

}  // namespace telv::testing
