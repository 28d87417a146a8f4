// A handout's narration on the device: the backend's fetch answer, the cues, and the sealed
// narration file and metadata record in the exam's content store, read back against hostile
// bytes.
#include "audio/narration_files.h"
#include "common/json_reader.h"
#include "support/temp_dir.h"
#include "vault/sealed_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace telv::audio {
namespace {

using syncformat::Json;
using Kind = AudioFetchOutcome::Kind;
namespace fs = std::filesystem;

// Gives a well-formed hash only for the digits and the letters a to f; sha('g') would have the
// right length and still be refused.
std::string sha(char c) { return std::string(64, c); }

common::Key32 key_of(std::uint8_t b) { return common::Key32(common::Bytes(32, b)); }

// As the backend client reads a body: text that does not read as JSON leaves the body null.
account::BackendReply reply_of(int status, std::string_view text) {
  account::BackendReply r;
  r.status = static_cast<std::uint16_t>(status);
  if (auto body = common::read_json<Json>(text)) r.body = std::move(*body);
  return r;
}

// The brackets balance, so the text is valid JSON by its grammar and only a limit on depth can
// turn it down.
std::string deep(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

// For n = 2 this gives {"k0":0,"k1":0}. The keys all differ, so the member count cannot shrink by
// merging and the object is one level deep, which leaves the count as the only ground for refusal.
std::string wide_object(std::size_t n) {
  std::string s = "{";
  for (std::size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return s + "}";
}

// A fetch body with one member replaced (or, with a null value, removed).
std::string fetch_body(const std::string& key = "", const Json& value = Json()) {
  Json b{{"handoutId", "h1"},
         {"sha256", sha('a')},
         {"url", "https://cdn.example/a.opus?sig=1"},
         {"bytes", 1000},
         {"durationMs", 60000},
         {"cues", Json{{"cues", Json::array({Json{{"t", 0}, {"block", "b1"}}})}, {"v", 2}}}};
  if (!key.empty()) {
    // fetch_body("url") keeps the default null value and so drops the member; a member that is
    // present but null cannot be made this way.
    if (value.is_null()) b.erase(key);
    else b[key] = value;
  }
  return b.dump();
}

TEST(NarrationFetch, ReadsTheBackendsAnswer) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Kind kind;
    std::string code;
  };
  // The size limit is inclusive: 26,214,400 passes and one more fails. A length of 2^63 is the
  // first value that no longer fits the signed 64-bit field. Outside 200, a text "error" becomes
  // the code of a failed fetch and anything else falls back to "http_" and the status, while the
  // busy and not-found kinds leave the code empty even when the body has one.
  const Case cases[] = {
      {"well formed", 200, fetch_body(), Kind::Ready, ""},
      {"largest size", 200, fetch_body("bytes", 26'214'400), Kind::Ready, ""},
      {"upper-case hash", 200, fetch_body("sha256", std::string(63, 'a') + "A"), Kind::Failed, "malformed"},
      {"short hash", 200, fetch_body("sha256", std::string(63, 'a')), Kind::Failed, "malformed"},
      {"plain http", 200, fetch_body("url", "http://cdn.example/a.opus"), Kind::Failed, "malformed"},
      {"bare scheme", 200, fetch_body("url", "https:/"), Kind::Failed, "malformed"},
      {"too large", 200, fetch_body("bytes", 26'214'401), Kind::Failed, "malformed"},
      {"empty file", 200, fetch_body("bytes", 0), Kind::Failed, "malformed"},
      {"negative size", 200, fetch_body("bytes", -5), Kind::Failed, "malformed"},
      {"fractional size", 200, fetch_body("bytes", 10.5), Kind::Failed, "malformed"},
      {"another handout", 200, fetch_body("handoutId", "h2"), Kind::Failed, "malformed"},
      {"no length", 200, fetch_body("durationMs", 0), Kind::Failed, "malformed"},
      {"fractional length", 200, fetch_body("durationMs", 1.5), Kind::Failed, "malformed"},
      {"length as text", 200, fetch_body("durationMs", "60000"), Kind::Failed, "malformed"},
      {"huge length", 200, fetch_body("durationMs", 1e300), Kind::Failed, "malformed"},
      {"length past i64", 200, fetch_body("durationMs", std::uint64_t{1} << 63), Kind::Failed, "malformed"},
      {"no cues", 200, fetch_body("cues"), Kind::Failed, "malformed"},
      {"cues as array", 200, fetch_body("cues", Json::array()), Kind::Failed, "malformed"},
      {"no url", 200, fetch_body("url"), Kind::Failed, "malformed"},
      {"not an object", 200, "[1]", Kind::Failed, "malformed"},
      {"not JSON", 200, "<html>", Kind::Failed, "malformed"},
      {"unclosed", 200, fetch_body().substr(0, 40), Kind::Failed, "malformed"},
      {"100,000 deep", 200, deep(100'000), Kind::Failed, "malformed"},
      {"10,001 members", 200, wide_object(10'001), Kind::Failed, "malformed"},
      {"no narration", 404, R"({"error":"no_audio"})", Kind::NoAudio, ""},
      {"unknown handout", 404, R"({"error":"handout_gone"})", Kind::NotFound, ""},
      {"bare 404", 404, "", Kind::NotFound, ""},
      {"rate limited", 429, "", Kind::Busy, ""},
      {"unavailable", 503, R"({"error":"sync_paused"})", Kind::Busy, ""},
      {"server error", 500, "", Kind::Failed, "http_500"},
      {"backend code", 403, R"({"error":"premium_required"})", Kind::Failed, "premium_required"},
      {"code of another type", 418, R"({"error":5})", Kind::Failed, "http_418"},
  };
  for (const auto& c : cases) {
    // "h1" is the handout that was asked for, so a body that names "h2" is malformed even though
    // the rest of it is right.
    const auto out = parse_audio_fetch(reply_of(c.status, c.body), "h1");
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.code, c.code) << c.name;
    // The fetch is filled in exactly when the kind is Ready, so callers can rely on the kind alone
    // before they reach into it.
    EXPECT_EQ(out.fetch.has_value(), c.kind == Kind::Ready) << c.name;
  }
}

TEST(NarrationFetch, KeepsTheCueContainerAndDefaultsTheOptionalMembers) {
  Json body = Json::parse(fetch_body());
  // Both optional members get a value of the wrong type. They fall back to false and an empty
  // text, while a required member of the wrong type fails the whole answer.
  body["stale"] = "yes";
  body["sourceDocHash"] = 7;
  const auto out = parse_audio_fetch(reply_of(200, body.dump()), "h1");
  ASSERT_EQ(out.kind, Kind::Ready);
  EXPECT_EQ(out.fetch->bytes, 1000u);
  EXPECT_EQ(out.fetch->duration_ms, 60000);
  EXPECT_EQ(out.fetch->cues, body["cues"]) << "members beside \"cues\" are passed on";
  EXPECT_EQ(out.fetch->source_doc_hash, "");
  EXPECT_FALSE(out.fetch->stale);
  // The same members with the right types, to show that the defaults above came from the types and
  // not from members being ignored.
  body["stale"] = true;
  body["sourceDocHash"] = "doc1";
  const auto marked = parse_audio_fetch(reply_of(200, body.dump()), "h1");
  EXPECT_TRUE(marked.fetch->stale);
  EXPECT_EQ(marked.fetch->source_doc_hash, "doc1");
}

TEST(NarrationCues, ReadEachCueOrDropIt) {
  struct Case {
    const char* element;
    std::optional<std::int64_t> ms;
  };
  // Seconds are rounded to the nearest millisecond with halves going up: 0.0625 s is 62.5 ms and
  // gives 63, where rounding to even would give 62. The sign is judged after rounding, so -0.0004
  // becomes 0 and stays, while -0.6 is dropped. A time too large for the field is held at its
  // maximum.
  const Case cases[] = {
      {R"({"t":0.0625,"block":"b"})", 63},
      {R"({"t":0.0005,"block":"b"})", 1},
      {R"({"t":-0.0004,"block":"b"})", 0},
      {R"({"t":-0.6,"block":"b"})", std::nullopt},
      {R"({"t":"3","block":"b"})", std::nullopt},
      {R"({"t":3,"block":4})", std::nullopt},
      {R"({"block":"b"})", std::nullopt},
      {R"({"t":3})", std::nullopt},
      {R"(["t",3])", std::nullopt},
      {R"({"t":12,"block":"b"})", 12000},
      {R"({"t":1e300,"block":"b"})", std::numeric_limits<std::int64_t>::max()},
      {R"({"t":-1e300,"block":"b"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto cue = parse_narration_cue(Json::parse(c.element));
    // Has to be fatal, because the next line reads the expected value whenever a cue came back.
    ASSERT_EQ(cue.has_value(), c.ms.has_value()) << c.element;
    if (cue) EXPECT_EQ(cue->ms, *c.ms) << c.element;
  }
}

TEST(NarrationCues, ComeBackSortedWithTiesInArrayOrder) {
  // "c" and "d" share the time 5 and must keep their array order, which a sort that is not stable
  // could break. The cue with a text for its time is dropped without costing its neighbours.
  const auto cues = parse_narration_cues(Json::parse(R"({"cues":[
      {"t":5,"block":"c"},{"t":"x","block":"bad"},{"t":0,"block":"a"},{"t":5,"block":"d"},{"t":1,"block":"b"}]})"));
  std::vector<std::string> blocks;
  for (const auto& c : cues) blocks.push_back(c.block);
  EXPECT_EQ(blocks, (std::vector<std::string>{"a", "b", "c", "d"}));
  // A container of the wrong shape is an empty list and not an error: a bare array, "cues" as an
  // object, no "cues" at all, and null.
  for (const char* container : {R"([{"t":0,"block":"a"}])", R"({"cues":{"t":0}})", R"({})", "null"}) {
    EXPECT_TRUE(parse_narration_cues(Json::parse(container)).empty()) << container;
  }
}

// Each test gets its own temporary directory. The store's root below it is not created here, so a
// test can tell whether a call has written something.
class NarrationStore : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "bundles"; }
  // Takes the path without checking that there is one, so it may be used only with handout names
  // the store accepts.
  fs::path meta_file(const std::string& handout) const { return *content::audio_meta_path(root(), "demo", "me", handout); }
  fs::path index_file() const { return root() / "demo" / "handouts" / "audio" / "me" / "index.json"; }
  // The buffer starts as seven zero bytes, so a missing file gives a value that cannot pass for
  // the seal's header.
  static std::string head(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s(7, '\0');
    in.read(s.data(), 7);
    return s;
  }
  // Writes the text without a seal. The metadata reader takes such a file too, as the cached cases
  // of the hostile metadata test show.
  void write_plain(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Seals with the key the tests read with, so a refused index is refused for its text. It returns
  // void because a fatal assertion needs that, and such a failure leaves only this helper, not the
  // calling test.
  void write_index(const std::string& text) {
    fs::create_directories(index_file().parent_path());
    ASSERT_TRUE(vault::vault_write_sealed(common::AesGcm(key_), index_file(), common::as_bytes(text)).has_value());
  }
  // The extra member "x" beside "cues" is there to show that the container is stored whole.
  AudioMeta meta(char c) { return AudioMeta{sha(c), 60000, Json{{"cues", Json::array()}, {"x", 1}}, "doc"}; }

  test_support::TempDir dir_{"telv-narration-files"};
  common::Key32 key_ = key_of(3);
};

TEST_F(NarrationStore, TheNarrationFileIsSealedUnderItsHashAndOpensOnlyWithTheKey) {
  const common::Bytes ogg{'O', 'g', 'g', 'S', 1, 2, 3};
  ASSERT_TRUE(write_audio_file(root(), key_, "demo", sha('a'), ogg));
  const auto path = audio_file_path(root(), "demo", sha('a'));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), sha('a') + ".opus");
  // The length is given because the header ends in a zero byte, at which a plain literal would
  // stop after six characters.
  EXPECT_EQ(head(*path), std::string("TELVV1\0", 7));
  EXPECT_TRUE(audio_file_exists(root(), "demo", sha('a')));
  EXPECT_EQ(read_audio_file(root(), key_, "demo", sha('a')), ogg);
  // A wrong key gives no value instead of garbled bytes; the line after it is the case of a file
  // that does not exist.
  EXPECT_FALSE(read_audio_file(root(), key_of(4), "demo", sha('a')).has_value());
  EXPECT_FALSE(read_audio_file(root(), key_, "demo", sha('b')).has_value());

  platform::Runtime runtime(1, 1);
  // The awaitable check has to agree with the direct one above. It needs an executor, hence a
  // small runtime that lives until the future has been read.
  auto cached = asio::co_spawn(runtime.task_executor(), audio_file_cached(runtime, root(), "demo", sha('a')), asio::use_future);
  EXPECT_TRUE(cached.get());
}

TEST_F(NarrationStore, RefusedNamesAreNeverWrittenOrRead) {
  const common::Bytes ogg{1, 2, 3};
  struct Case {
    const char* exam;
    std::string sha;
  };
  // "../" and 61 letters make 64 characters, so the length alone would let it through and the
  // check of each character has to stop it. The last two cases put the bad name in the exam part,
  // with a sound hash.
  const Case cases[] = {{"demo", std::string(63, 'a')},
                        {"demo", std::string(63, 'a') + "A"},
                        {"demo", std::string(64, 'g')},
                        {"demo", "../" + std::string(61, 'a')},
                        {"../demo", sha('a')},
                        {".demo", sha('a')}};
  for (const auto& c : cases) {
    EXPECT_FALSE(audio_file_path(root(), c.exam, c.sha).has_value()) << c.exam << " " << c.sha;
    EXPECT_FALSE(write_audio_file(root(), key_, c.exam, c.sha, ogg)) << c.exam << " " << c.sha;
    EXPECT_FALSE(audio_file_exists(root(), c.exam, c.sha));
    EXPECT_FALSE(read_audio_file(root(), key_, c.exam, c.sha).has_value());
  }
  // A refused write leaves no trace, not even the root directory, so the names are checked before
  // a directory is made.
  EXPECT_FALSE(fs::exists(root()));
  // A plain file that happens to carry an upper-case name stays unread.
  write_plain(root() / "demo" / "handouts" / "audio" / (std::string(63, 'a') + "A.opus"), "x");
  EXPECT_FALSE(read_audio_file(root(), key_, "demo", std::string(63, 'a') + "A").has_value());
}

TEST_F(NarrationStore, MetadataIsSealedInKeyOrderAndReadsBack) {
  ASSERT_TRUE(write_audio_meta(root(), key_, "demo", "me", "h1", meta('a')));
  EXPECT_EQ(head(meta_file("h1")), std::string("TELVV1\0", 7));
  const auto opened = vault::vault_read_sealed(common::AesGcm(key_), meta_file("h1"));
  ASSERT_TRUE(opened.has_value());
  // Compares the exact text, so a changed order of members fails here even though it would read
  // back the same.
  EXPECT_EQ(std::string(common::as_text(*opened)),
            R"({"sha256":")" + sha('a') + R"(","durationMs":60000,"cues":{"cues":[],"x":1},"sourceDocHash":"doc"})");
  const auto back = content::read_audio_meta(root(), common::AesGcm(key_), "demo", "me", "h1");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->cues, meta('a').cues);
  // The refused names cover a handout that ends in ".json", an account that climbs out of its
  // directory, and a handout with a separator in it.
  EXPECT_FALSE(write_audio_meta(root(), key_, "demo", "me", "h.json", meta('a')));
  EXPECT_FALSE(write_audio_meta(root(), key_, "demo", "../me", "h1", meta('a')));
  EXPECT_FALSE(write_audio_meta(root(), key_, "demo", "me", "a/b", meta('a')));
}

TEST_F(NarrationStore, TheCacheCountsOnlyMetadataWhoseFileIsThere) {
  ASSERT_TRUE(write_audio_meta(root(), key_, "demo", "me", "h1", meta('a')));
  EXPECT_FALSE(check_cached_audio(root(), key_, "demo", "me", "h1").meta.has_value()) << "no narration file yet";
  // One byte is enough: the check asks whether the file is there and does not hold its content
  // against the hash.
  ASSERT_TRUE(write_audio_file(root(), key_, "demo", sha('a'), common::Bytes{1}));
  const auto cached = check_cached_audio(root(), key_, "demo", "me", "h1");
  ASSERT_TRUE(cached.meta.has_value());
  EXPECT_EQ(cached.meta->sha256, sha('a'));
  EXPECT_FALSE(cached.index_sha256.has_value());
  // The narration file lies under the exam and is shared, while the metadata lies under the
  // account, so another account finds the file but has no record for it.
  EXPECT_FALSE(check_cached_audio(root(), key_, "demo", "other", "h1").meta.has_value()) << "per account";
  // Without its file the intact record stops counting again.
  fs::remove(*audio_file_path(root(), "demo", sha('a')));
  EXPECT_FALSE(check_cached_audio(root(), key_, "demo", "me", "h1").meta.has_value());
}

TEST_F(NarrationStore, TheIndexGivesTheFirstEntryOfTheHandout) {
  struct Case {
    const char* name;
    std::string index;
    std::optional<std::string> sha;
  };
  // The first object that names the handout decides, even if its hash is unusable: a number there
  // gives nothing, and the later "z" is not tried. Elements that are not objects are passed over,
  // but text that does not read as a whole gives nothing, even if the wanted entry came before the
  // break.
  const Case cases[] = {
      {"listed", R"([{"handoutId":"h0","sha256":"x"},{"handoutId":"h1","sha256":"y"}])", "y"},
      {"first entry wins", R"([5,{"handoutId":"h1","sha256":"y"},{"handoutId":"h1","sha256":"z"}])", "y"},
      {"first entry without a text hash", R"([{"handoutId":"h1","sha256":7},{"handoutId":"h1","sha256":"z"}])",
       std::nullopt},
      {"not listed", R"([{"handoutId":"h2","sha256":"y"}])", std::nullopt},
      {"not an array", R"({"handoutId":"h1","sha256":"y"})", std::nullopt},
      {"unclosed", R"([{"handoutId":"h1","sha256":"y"})", std::nullopt},
      {"100,000 deep", deep(100'000), std::nullopt},
      {"10,001 members", "[" + wide_object(10'001) + "]", std::nullopt},
  };
  for (const auto& c : cases) {
    write_index(c.index);
    // The index hash comes back although the handout has no metadata here, and it is handed on as
    // it stands, since "y" is no real hash.
    EXPECT_EQ(check_cached_audio(root(), key_, "demo", "me", "h1").index_sha256, c.sha) << c.name;
  }
}

TEST_F(NarrationStore, HostileMetadataCountsAsNoCacheOrNoCues) {
  // With the narration file in place, a case that is not cached can only have failed on its
  // metadata.
  ASSERT_TRUE(write_audio_file(root(), key_, "demo", sha('a'), common::Bytes{1}));
  // Ends in a comma so that each case can append its own "cues" member; the case without cues cuts
  // the comma off again.
  const std::string good_head = R"({"sha256":")" + sha('a') + R"(","durationMs":5000,)";
  struct Case {
    const char* name;
    std::string text;
    bool cached;
  };
  // Damage to the JSON, the length or the presence of "cues" costs the whole record. Odd content
  // inside "cues" does not: the narration still counts as cached and plays without cues.
  const Case cases[] = {
      {"100,000 deep", deep(100'000), false},
      {"deep cues", good_head + R"("cues":)" + deep(100'000) + "}", false},
      {"unclosed", good_head + R"("cues":{"cues":[)", false},
      {"10,001 members", wide_object(10'001), false},
      {"no cues", good_head.substr(0, good_head.size() - 1) + "}", false},
      {"length as text", R"({"sha256":")" + sha('a') + R"(","durationMs":"5000","cues":{}})", false},
      {"cues as text", good_head + R"("cues":"b1"})", true},
      {"cue members of other types", good_head + R"("cues":{"cues":[{"t":"0","block":1},7,null]}})", true},
  };
  for (const auto& c : cases) {
    write_plain(meta_file("h1"), c.text);
    const auto cached = check_cached_audio(root(), key_, "demo", "me", "h1");
    ASSERT_EQ(cached.meta.has_value(), c.cached) << c.name;
    if (cached.meta) EXPECT_TRUE(parse_narration_cues(cached.meta->cues).empty()) << c.name;
  }
}

}  // namespace
}  // namespace telv::audio
