/*
 * Cards are stored in a test database and the cram screen job is asked for pages of them, which
 * are checked against keys the tests derive and sort themselves. Each page hands back a cursor
 * that is passed in to get the next one, and the seed has to stay the same between those calls
 * because it decides the order.
 */
#include "flashcards_fixture.h"
#include "study/flashcards/cram_pass.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

using K = FlashcardScope::Kind;

class Cram : public FlashcardsDb {
 protected:
  // A scope that yields no sitting fails the expectation and returns a null Json, so absent scopes
  // are tested by calling the job directly.
  Json page(const FlashcardScope& scope, const std::string& seed, std::optional<std::string> after = std::nullopt) {
    auto r = flashcards_cram_screen_job(db_, scope, seed, after);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : Json();
  }
  static std::vector<std::string> ids(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& c : reply["sitting"]["cards"]) out.push_back(c["id"].get<std::string>());
    return out;
  }
};

TEST(CramKey, IsTheHexOfTheFirstSixteenDigestBytes) {
  // printf 's1card-1' | sha256sum | cut -c1-32
  EXPECT_EQ(flashcards_cram_key("s1", "card-1"), "73b64f226539f026f47f16abba103275");
}

// The folder holds one card more than a page of 300, so the first page reports 1 left and the
// second holds that single card with 300 seen.
TEST_F(Cram, PagesFollowTheSeededKeys) {
  folder("f", nullptr, "Folder");
  deck("cd", "Cram deck", "f");
  exec("BEGIN");
  for (int i = 0; i < 301; ++i) card("card-" + std::to_string(i), "cd");
  exec("COMMIT");
  const std::int64_t seq = local_seq();
  const FlashcardScope scope{K::folder, "f"};

  Json first = page(scope, "s1");
  const Json& s = first["sitting"];
  EXPECT_EQ(s["scope"].dump(), R"({"kind":"folder","id":"f"})");
  EXPECT_EQ(s["label"], "Folder");
  EXPECT_EQ(s["total"], 301);
  EXPECT_EQ(s["seen"], 0);
  EXPECT_EQ(s["left"], 1);
  ASSERT_EQ(s["cards"].size(), 300u);
  EXPECT_EQ(first["seed"], "s1");
  EXPECT_EQ(first["direction"], "forward");
  EXPECT_EQ(first["passingPercent"], 70);

  // The cursor is the key of the page's last card in sorted order: keys[299] after the first page,
  // keys[300] after the second.
  std::vector<std::string> keys;
  for (int i = 0; i < 301; ++i) keys.push_back(flashcards_cram_key("s1", "card-" + std::to_string(i)));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(s["nextAfter"], keys[299]);
  EXPECT_EQ(s["cards"][0]["id"], "card-" + std::to_string([&] {
              for (int i = 0; i < 301; ++i) {
                if (flashcards_cram_key("s1", "card-" + std::to_string(i)) == keys[0]) return i;
              }
              return -1;
            }()));
  EXPECT_EQ(ids(page(scope, "s1")), ids(first));
  EXPECT_NE(ids(page(scope, "s2")), ids(first));

  Json second = page(scope, "s1", s["nextAfter"].get<std::string>());
  EXPECT_EQ(second["sitting"]["cards"].size(), 1u);
  EXPECT_EQ(second["sitting"]["seen"], 300);
  EXPECT_EQ(second["sitting"]["left"], 0);
  EXPECT_EQ(second["sitting"]["nextAfter"], keys[300]);

  // No key of 32 hex digits sorts above all f's, so nothing follows and the cursor is null, while
  // seen still counts all 301.
  Json past = page(scope, "s1", std::string(32, 'f'));
  EXPECT_TRUE(past["sitting"]["cards"].empty());
  EXPECT_TRUE(past["sitting"]["nextAfter"].is_null());
  EXPECT_EQ(past["sitting"]["seen"], 301);
  EXPECT_EQ(past["sitting"]["left"], 0);
  EXPECT_EQ(local_seq(), seq);
}

TEST_F(Cram, SettingsAndMissingScopes) {
  folder("t", nullptr, "Tests", "test");
  deck("d", "D");
  settings({{"flashcardDirection", "reverse"}, {"passingPercent", 80.0}});
  Json r = page(FlashcardScope{K::deck, "d"}, "abc");
  EXPECT_EQ(r["sitting"]["total"], 0);
  EXPECT_TRUE(r["sitting"]["nextAfter"].is_null());
  EXPECT_EQ(r["direction"], "reverse");
  EXPECT_EQ(r["passingPercent"], 80);
  // Only a stored number counts as the percentage: 80.0 reads as 80, but the text "80" falls back
  // to 70.
  settings({{"passingPercent", "80"}});
  EXPECT_EQ(page(FlashcardScope{K::deck, "d"}, "abc")["passingPercent"], 70);
  // A folder of kind "test", a default scope and an unknown deck succeed with no value, unlike the
  // empty deck above, which still gets a sitting.
  for (const FlashcardScope& s : {FlashcardScope{K::folder, "t"}, FlashcardScope{}, FlashcardScope{K::deck, "x"}}) {
    auto none = flashcards_cram_screen_job(db_, s, "abc", std::nullopt);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
  }
}

}  // namespace
