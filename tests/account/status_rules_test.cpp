// The pure rules of the account subsystem: JSON forms, the reply-to-access mapping, version
// floors and the reply readers.
#include "account/account_error.h"
#include "account/app_floor.h"
#include "account/backend_client.h"

#include <gtest/gtest.h>

using namespace telv::account;

// Compares the exact JSON text, so key order and explicit nulls are part of what is checked. A
// reason of null is written out, while states without a payload have no additional key.
TEST(AccountStatusJson, EveryVariantHasItsWordAndPayload) {
  struct Case {
    AccessState access;
    const char* json;
  };
  const Case cases[] = {
      {AccessState::signed_out(), R"({"state":"signed_out","reason":null})"},
      {AccessState::signed_out("session"), R"({"state":"signed_out","reason":"session"})"},
      {AccessState::signing_in(), R"({"state":"signing_in"})"},
      {AccessState::ready(), R"({"state":"ready"})"},
      {AccessState::update_required(""), R"({"state":"update_required","min_version":""})"},
      {AccessState::paused(), R"({"state":"paused"})"},
      {AccessState::offline(), R"({"state":"offline"})"},
      {AccessState::error("http_500"), R"({"state":"error","code":"http_500"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(access_state_json(c.access).dump(), c.json);

  // The missing email must appear as null and not be left out.
  AccountStatus s{User{"u1", std::nullopt, "Ana", "google"}, AccessState::ready()};
  EXPECT_EQ(account_status_json(s).dump(),
            R"({"user":{"id":"u1","email":null,"name":"Ana","provider":"google"},"access":{"state":"ready"}})");
  EXPECT_EQ(account_status_json(account_keychain_unavailable_status()).dump(),
            R"({"user":null,"access":{"state":"error","code":"keychain_unavailable"}})");
}

// Two states are equal only if both kind and payload agree: signed_out without a reason differs
// from signed_out with "session".
TEST(AccountStatusJson, EqualityComparesPayloads) {
  EXPECT_FALSE(access_state_eq(AccessState::signed_out(), AccessState::signed_out("session")));
  EXPECT_TRUE(access_state_eq(AccessState::signed_out("session"), AccessState::signed_out("session")));
  EXPECT_FALSE(access_state_eq(AccessState::error("a"), AccessState::error("b")));
  EXPECT_FALSE(access_state_eq(AccessState::update_required("1"), AccessState::update_required("2")));
  EXPECT_TRUE(access_state_eq(AccessState::offline(), AccessState::offline()));
  EXPECT_FALSE(access_state_eq(AccessState::offline(), AccessState::paused()));
}

TEST(AccessStateForReply, MapsRefusedReplies) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* expected;
  };
  // The status is looked at before the body. A 401 means the session ended whatever the body says,
  // and a 426 asks for an update even beside "session_revoked", with an empty min_version when
  // none is given. A 503 is a pause only with "sync_paused". The remaining replies become errors:
  // the code is the body's "error" if that is a string, otherwise "http_" and the status, so
  // {"error":7} with 502 gives "http_502".
  const Case cases[] = {
      {401, R"({"error":"anything"})", R"({"state":"signed_out","reason":"session"})"},
      {401, "null", R"({"state":"signed_out","reason":"session"})"},
      {403, R"({"error":"session_revoked"})", R"({"state":"signed_out","reason":"session"})"},
      {426, "null", R"({"state":"update_required","min_version":""})"},
      {426, R"({"min_version":"2.0.0","error":"session_revoked"})", R"({"state":"update_required","min_version":"2.0.0"})"},
      {503, R"({"error":"sync_paused"})", R"({"state":"paused"})"},
      {503, "null", R"({"state":"error","code":"http_503"})"},
      {500, R"({"detail":"x"})", R"({"state":"error","code":"http_500"})"},
      {429, R"({"error":"daily_limit_reached"})", R"({"state":"error","code":"daily_limit_reached"})"},
      {502, R"({"error":7})", R"({"state":"error","code":"http_502"})"},
  };
  for (const auto& c : cases) {
    BackendReply reply{c.status, Json::parse(c.body)};
    EXPECT_EQ(access_state_json(access_state_for_reply(reply)).dump(), c.expected) << c.status << " " << c.body;
  }
  EXPECT_EQ(backend_error_text(BackendReply{502, Json::parse(R"({"error":7})")}), "http_502");
}

TEST(AppFloor, ComparesVersionNumbersNotText) {
  struct Case {
    const char* floor;
    const char* running;
    bool update;
  };
  // Parts are compared as numbers: 1.10 is above 1.9 because 10 > 9, though as text it would sort
  // below. Missing parts count as zero, so 1.4 equals 1.4.0 and demands nothing. Anything after
  // "-" or "+" is dropped, and spaces around the floor are ignored. If either version can't be
  // read, no update is demanded; that includes 99999999999999999999, which doesn't fit in 64 bits.
  const Case cases[] = {
      {"1.4.0", "1.3.9", true},   {"1.4", "1.4.0", false},          {"2", "10.0", false},
      {"1.10", "1.9", true},      {"1.4.0-beta.2", "1.4.0", false}, {"1.4.0+build.7", "1.3.99", true},
      {" 1.5.0 ", "1.4.9", true}, {"v1.5", "1.0", false},           {"1..5", "1.0", false},
      {"1.5.", "1.0", false},     {"", "0.0.1", false},             {"99999999999999999999", "1", false},
      {"1.4.0", "garbage", false},
  };
  for (const auto& c : cases) {
    auto demanded = floor_demands_update(c.running, c.floor);
    EXPECT_EQ(demanded.has_value(), c.update) << c.floor << " vs " << c.running;
    if (demanded) {
      // Compared with the untrimmed text: " 1.5.0 " comes back with its spaces.
      EXPECT_EQ(demanded->text, c.floor) << "the floor is reported as stored";
    }
  }
  // Empty parts, signs and letters make the whole version unreadable; the parts before them aren't
  // kept.
  for (const char* bad : {"v1.5", "1..5", "1.5.", "", "-1", "1.a"}) {
    EXPECT_FALSE(parse_version_numbers(bad).has_value()) << bad;
  }
  // Unicode spaces, here U+00A0 before and U+3000 after, are trimmed like ordinary ones. The
  // literal is split after \xA0 because a hex escape takes in every hex digit that follows, so the
  // "3" would become part of it.
  EXPECT_EQ(parse_version_numbers("\xC2\xA0" "3.2\xE3\x80\x80"), (std::vector<std::uint64_t>{3, 2}));
}

TEST(ReplyReaders, NumbersStringsAndImageEntries) {
  // Numbers outside the 64-bit signed range are clamped: 18446744073709551615 becomes the maximum
  // and -1e300 the minimum. Fractions are cut towards zero, so -2.9 gives -2. The string "5" isn't
  // converted.
  const Json j = Json::parse(R"({"big":18446744073709551615,"neg":-2.9,"text":"5","huge":-1e300,"n":7})");
  EXPECT_EQ(json_get_i64(j, "big"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(json_get_i64(j, "neg"), -2);
  EXPECT_EQ(json_get_i64(j, "text"), std::nullopt);
  EXPECT_EQ(json_get_i64(j, "huge"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json_get_i64(j, "missing"), std::nullopt);
  // Looking up a key in something that isn't an object gives no value instead of throwing.
  EXPECT_EQ(json_get_i64(Json::array(), "n"), std::nullopt);
  EXPECT_EQ(json_get_string(j, "text"), "5");
  EXPECT_EQ(json_get_string(j, "n"), std::nullopt);

  // One entry passes and each of the others breaks one rule: images/b.png uses http, cover.png
  // lacks the "images/" prefix, images/n isn't a string, and "https:/" is one character short of
  // the scheme prefix.
  const Json images = Json::parse(R"({"images/a.png":"https://cdn.example/a","images/b.png":"http://cdn.example/b",
      "cover.png":"https://cdn.example/c","images/n":5,"images/short":"https:/"})");
  const auto kept = keep_https_image_entries(images);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], (std::pair<std::string, std::string>{"images/a.png", "https://cdn.example/a"}));
}

// The text may carry details such as the status or a reason, whereas the code is a fixed word. An
// HTTP failure has no word of its own, so status 500 reads "http 500" as text but gives the
// general code "error".
TEST(AccountErrors, DisplayTextsAndCodes) {
  EXPECT_EQ(AccountError::offline().text(), "offline");
  EXPECT_EQ(AccountError::session_ended().text(), "the session ended");
  EXPECT_EQ(AccountError::sign_in_failed("no expiry").text(), "sign-in failed: no expiry");
  EXPECT_EQ(AccountError::attempt_mismatch().text(), "the sign-in link didn't come from this attempt");
  EXPECT_EQ(AccountError::http(502).text(), "http 502");
  EXPECT_EQ(AccountError::config("redirect url").text(), "config: redirect url");
  EXPECT_EQ(account_error_code(AccountError::offline()), "offline");
  EXPECT_EQ(account_error_code(AccountError::session_ended()), "session_ended");
  EXPECT_EQ(account_error_code(AccountError::http(500)), "error");
}
