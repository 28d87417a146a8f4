#include "localapi/validators.h"

#include "common/encoding.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace telv::localapi;
using telv::common::Bytes;

namespace {

// Takes ints so that character literals and values such as 0xFF can share one list; the cast keeps
// the low eight bits.
Bytes bytes_of(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// Fills up with zeros to exactly `size` bytes. A smaller `size` would cut the head off, so callers
// pass at least its length.
Bytes padded(Bytes head, std::size_t size) {
  head.resize(size, 0);
  return head;
}

}  // namespace

TEST(Validators, UuidTextAcceptsEitherCaseAndNothingElse) {
  struct Case { std::string text; bool ok; };
  // The fifth text still has 36 characters and four hyphens, but its first hyphen sits one place
  // early, so checking length and hyphen count alone would not pass this table.
  const Case cases[] = {
      {"123e4567-e89b-42d3-a456-426614174000", true},
      {"123E4567-e89B-42d3-A456-426614174aBc", true},
      {"123e4567e89b42d3a456426614174000", false},
      {"{123e4567-e89b-42d3-a456-426614174000}", false},
      {"123e456-7e89b-42d3-a456-426614174000", false},
      {"123e4567-e89b-42d3-a456-42661417400g", false},
      {"123e4567-e89b-42d3-a456-4266141740000", false},
      {"", false},
  };
  // Both functions are held to the same table, so a text that one accepts and the other refuses
  // fails its row.
  for (const auto& c : cases) {
    EXPECT_EQ(is_uuid_text(c.text), c.ok) << c.text;
    EXPECT_EQ(parse_uuid(c.text), c.ok) << c.text;
  }
}

TEST(Validators, BodyTextMemberIsOneTo64Bytes) {
  // Four characters of four UTF-8 bytes each, 16 bytes in all, which must come back unchanged.
  const std::string four_non_ascii = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
  struct Case { Json body; std::optional<std::string> got; };
  // The upper limit is inclusive: 64 bytes pass and 65 do not. A body that is an array or null
  // gives no value, just like a missing member.
  const Case cases[] = {
      {{{"k", std::string(64, 'a')}}, std::string(64, 'a')},
      {{{"k", std::string(65, 'a')}}, std::nullopt},
      {{{"k", ""}}, std::nullopt},
      {{{"k", four_non_ascii}}, four_non_ascii},
      {{{"k", nullptr}}, std::nullopt},
      {{{"k", 5}}, std::nullopt},
      {{{"j", "x"}}, std::nullopt},
      {Json::array({"k", "x"}), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(body_str_param(c.body, "k"), c.got) << c.body.dump();
}

TEST(Validators, IntegerMemberRefusesFractionsAndOutOfRange) {
  struct Case { std::string body; std::optional<std::int64_t> got; };
  // Bodies stay as text until the loop parses them, so each number has the type the parser gives
  // it. 9223372036854775808 is one past INT64_MAX and must not wrap to a negative value; 2.0 is
  // refused although it is whole.
  const Case cases[] = {
      {R"({"n":-3})", -3},
      {R"({"n":9223372036854775807})", INT64_MAX},
      {R"({"n":9223372036854775808})", std::nullopt},
      {R"({"n":2.0})", std::nullopt},
      {R"({"n":12.5})", std::nullopt},
      {R"({"n":"4"})", std::nullopt},
      {R"({"n":null})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(body_int_param(Json::parse(c.body), "n"), c.got) << c.body;
}

TEST(Validators, ModeKindAndCardIdAreExact) {
  EXPECT_EQ(is_quiz_mode("mock"), "mock");
  EXPECT_EQ(is_quiz_mode("Mock"), std::nullopt);
  EXPECT_EQ(is_quiz_mode(std::nullopt), std::nullopt);
  EXPECT_EQ(is_library_kind("deck"), "deck");
  EXPECT_EQ(is_library_kind("decks"), std::nullopt);
  EXPECT_EQ(is_library_kind("Test"), std::nullopt);
  EXPECT_EQ(flashcard_id_param(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(flashcard_id_param(std::string(201, 'a')), std::nullopt);
  EXPECT_EQ(flashcard_id_param("deck-1-c3-ab_9"), "deck-1-c3-ab_9");
  EXPECT_EQ(flashcard_id_param("deck 1"), std::nullopt);
  // The id check refuses an empty text itself, because is_slug accepts one, as the next line
  // shows. Code that relies on is_slug alone has to test for emptiness separately.
  EXPECT_EQ(flashcard_id_param(""), std::nullopt);
  EXPECT_TRUE(is_slug(""));
  EXPECT_FALSE(is_slug("a.b"));
}

TEST(Validators, PickBodyFieldsDropsNullKeepsFalseAndZeroInListOrder) {
  const Json body = Json::parse(R"({"title":null,"starred":false,"id":0,"op":"star","extra":1})");
  // Comparing the dumped text also checks the order: the body has starred, id, op, but the result
  // follows the key list with op, id, starred.
  EXPECT_EQ(pick_body_fields(body, kTutorOpKeys).dump(), R"({"op":"star","id":0,"starred":false})");
  // A body that is not an object yields an empty object, not an error.
  EXPECT_EQ(pick_body_fields(Json::array({1}), kTutorOpKeys).dump(), "{}");
}

TEST(Validators, CramSeedIsSixteenHexDigitsWithTheVersionNibble) {
  // The fixed seed makes all fifty draws repeatable, so a failure shows up again on the next run.
  telv::common::SeededRandom random(7);
  for (int i = 0; i < 50; ++i) {
    const std::string seed = cram_seed(std::nullopt, random);
    // Stops the test on a wrong length, since the next line reads index 12.
    ASSERT_EQ(seed.size(), 16u);
    // In a UUID written without hyphens, index 12 holds the version digit, which is 4 for a random
    // UUID.
    EXPECT_EQ(seed[12], '4');
    EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), std::string::npos) << seed;
  }
  EXPECT_EQ(cram_seed("abc"), "abc");
}

TEST(Validators, CramSeedAndAfterParams) {
  EXPECT_EQ(cram_seed_param(Json{{"seed", "Ab9"}}), "Ab9");
  EXPECT_EQ(cram_seed_param(Json{{"seed", "a-b"}}), std::nullopt);
  // The letter x is no hex digit, so a seed sent by the client may be any letters and digits up to
  // 32. The after parameter below is stricter: exactly 32 characters, with capital F refused.
  EXPECT_EQ(cram_seed_param(Json{{"seed", std::string(32, 'x')}}), std::string(32, 'x'));
  EXPECT_EQ(cram_seed_param(Json{{"seed", std::string(33, 'x')}}), std::nullopt);
  EXPECT_EQ(cram_after_param(Json{{"after", std::string(32, 'f')}}), std::string(32, 'f'));
  EXPECT_EQ(cram_after_param(Json{{"after", std::string(32, 'F')}}), std::nullopt);
  EXPECT_EQ(cram_after_param(Json{{"after", std::string(31, 'a')}}), std::nullopt);
}

TEST(Validators, TodayIsTheLocalDate) {
  const telv::common::FixedClock clock(1709942400000);  // 2024-03-09T00:00:00Z; tests run in UTC
  // The result depends on the time zone of the process: west of UTC the same instant still falls
  // on 2024-03-08.
  EXPECT_EQ(today_local_date(clock), "2024-03-09");
}

TEST(Validators, ImageSniffingBySignature) {
  // The RIFF tag, four size bytes and the WEBP tag make 12 bytes; one more is added because
  // exactly 12 are refused.
  const Bytes riff_webp = padded(bytes_of({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}), 13);
  struct Case { std::string name; Bytes bytes; std::optional<std::string_view> ext; };
  // A matching signature is not enough, as each format also has a least length: 13 bytes for webp,
  // 4 for jpg, 9 for png. The gif row is long enough for any of them, so it fails on its
  // signature.
  const Case cases[] = {
      {"webp", riff_webp, "webp"},
      {"riff not webp", padded(bytes_of({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}), 13), std::nullopt},
      {"12-byte riff is not webp", Bytes(riff_webp.begin(), riff_webp.begin() + 12), std::nullopt},
      {"jpeg of 4", bytes_of({0xFF, 0xD8, 0xFF, 0xE0}), "jpg"},
      {"3 bytes", bytes_of({0xFF, 0xD8, 0xFF}), std::nullopt},
      {"png head", padded(bytes_of({0x89, 'P', 'N', 'G'}), 9), "png"},
      {"png of 8", padded(bytes_of({0x89, 'P', 'N', 'G'}), 8), std::nullopt},
      {"gif", padded(bytes_of({'G', 'I', 'F', '8', '9', 'a'}), 20), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image_ext(c.bytes), c.ext) << c.name;
}

TEST(Validators, LibraryPictureChecksInOrder) {
  // `n` counts the bytes before base64 encoding, which is also the size that the limit applies to.
  const auto png_of = [](std::size_t n) { return telv::common::base64_encode(padded(bytes_of({0x89, 'P', 'N', 'G'}), n)); };
  const auto gif = telv::common::base64_encode(padded(bytes_of({'G', 'I', 'F', '8', '9', 'a'}), 64));
  const std::string max_png = png_of(kLibraryPictureMaxBytes);
  const std::string over_png = png_of(kLibraryPictureMaxBytes + 1);
  struct Case { std::string name; Json body; int status; std::string body_text; };
  // The first two rows carry a valid picture of the largest size, so only the named field can be
  // at fault. Empty data has no signature either, yet gives 413 and not 415, which shows that size
  // is checked before type.
  const Case cases[] = {
      {"kind plural", {{"kind", "tests"}, {"id", "t1"}, {"data", max_png}}, 400, R"({"error":"invalid_field","reason":"kind"})"},
      {"id not slug", {{"kind", "test"}, {"id", "t/1"}, {"data", max_png}}, 400, R"({"error":"invalid_field","reason":"id"})"},
      {"data missing", {{"kind", "test"}, {"id", "t1"}}, 400, R"({"error":"bad_image"})"},
      {"data not base64", {{"kind", "test"}, {"id", "t1"}, {"data", "@@@@"}}, 400, R"({"error":"bad_image"})"},
      {"data empty", {{"kind", "deck"}, {"id", "t1"}, {"data", ""}}, 413, R"({"error":"too_large"})"},
      {"one byte over", {{"kind", "deck"}, {"id", "t1"}, {"data", over_png}}, 413, R"({"error":"too_large"})"},
      {"gif", {{"kind", "deck"}, {"id", "t1"}, {"data", gif}}, 415, R"({"error":"bad_image"})"},
  };
  for (const auto& c : cases) {
    auto r = read_library_picture_request(c.body);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().status, c.status) << c.name;
    EXPECT_EQ(r.error().body.dump(), c.body_text) << c.name;
  }
  auto ok = read_library_picture_request(Json{{"kind", "test"}, {"id", "my-test_1"}, {"data", max_png}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->bytes.size(), kLibraryPictureMaxBytes);
  // The request names no format; the extension comes from the picture's bytes.
  EXPECT_EQ(ok->ext, "png");
  EXPECT_EQ(ok->kind, "test");
}

TEST(Validators, AccountDirectoryRemovedOnlyForUuidIds) {
  // The process id keeps test processes that run at the same time out of each other's directories.
  const auto base = std::filesystem::temp_directory_path() / ("telv-localapi-" + std::to_string(::getpid()));
  const std::string id = "123e4567-e89b-42d3-a456-426614174000";
  std::filesystem::create_directories(base / "accounts" / id / "sub");
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the removal.
  std::ofstream(base / "accounts" / id / "telv.db") << "x";
  std::filesystem::create_directories(base / "accounts" / "..x");
  account_dir_path(base, "..x");
  EXPECT_TRUE(std::filesystem::exists(base / "accounts" / "..x"));
  // This call deletes the directory with everything in it, here a file and a subdirectory, so the
  // id check is what limits what can be lost.
  account_dir_path(base, id);
  EXPECT_FALSE(std::filesystem::exists(base / "accounts" / id));
  account_dir_path(base, id);  // already gone: nothing happens
  // The checks above are EXPECTs, which do not end the test, so this cleanup runs even after a
  // failed one.
  std::filesystem::remove_all(base);
}

namespace {

// The device's exams and settings as a job would see them.
struct FakeExamDb {
  using Error = std::string;
  Json settings = Json::object();
  std::vector<InstalledExamRef> exams;
  std::optional<std::string> active;
  int writes = 0;
  telv::common::Result<Json, Error> read_user_settings() { return settings; }
  telv::common::Result<std::vector<InstalledExamRef>, Error> content_list_exams() { return exams; }
  // The key is ignored: the fake holds a single setting, and any name reads or writes `active`.
  telv::common::Result<std::optional<std::string>, Error> device_setting_get(std::string_view) { return active; }
  telv::common::Result<void, Error> device_setting_set(std::string_view, std::string_view v) {
    active = std::string(v);
    ++writes;
    return {};
  }
};

}  // namespace

TEST(Validators, ActiveExamCodeAppliesOnlyARealChange) {
  struct Case { std::string name; Json settings; std::optional<std::string> active; bool changed; std::optional<std::string> after; };
  // Order matters: e1 comes first, so it is the effective exam when the setting is unset or names
  // one that is not installed.
  const std::vector<InstalledExamRef> exams{{"e1", "NLE"}, {"e2", "CPA"}};
  // In the stale row "gone" falls back to e1, whose code NLE is the one asked for, so nothing is
  // written and "gone" stays. In the last row unset also means e1, but CPA belongs to e2, so e2 is
  // stored.
  const Case cases[] = {
      {"no code", Json::object(), "e1", false, "e1"},
      {"empty code", {{"activeExamCode", ""}}, "e1", false, "e1"},
      {"not installed", {{"activeExamCode", "BAR"}}, "e1", false, "e1"},
      {"already effective", {{"activeExamCode", "CPA"}}, "e2", false, "e2"},
      {"unset and first installed", {{"activeExamCode", "NLE"}}, std::nullopt, false, std::nullopt},
      {"stale setting, first installed", {{"activeExamCode", "NLE"}}, "gone", false, "gone"},
      {"switches", {{"activeExamCode", "CPA"}}, "e1", true, "e2"},
      {"unset, second installed", {{"activeExamCode", "CPA"}}, std::nullopt, true, "e2"},
  };
  for (const auto& c : cases) {
    // Each row gets its own fake, so a switch in one cannot leak into the next.
    FakeExamDb db{c.settings, exams, c.active};
    auto r = apply_active_exam_code(db);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*r, c.changed) << c.name;
    EXPECT_EQ(db.active, c.after) << c.name;
  }
}
