/*
 * Follows the files of a row from names in its text to blob references on the wire and back.
 * row_file_refs finds the names, and add_wire_files looks them up in a table by store and name,
 * writes them under "_files" and returns the blobs that are new to the row. The list of shas is
 * passed from call to call and counts towards the row's blob cap. pulled_row_files and
 * inline_row_blobs read the wire form again. The kind of row decides the store, and with it the
 * owner member and the extensions allowed.
 */
#include "syncformat/blob_refs.h"

#include <gtest/gtest.h>

using namespace telv::syncformat;

namespace {

// A kind without a file store and a row without names both come out as an empty list here. Tests
// that need to tell them apart call row_file_refs directly.
std::vector<std::string> refs(std::string_view kind, const char* doc) {
  auto r = row_file_refs(kind, Json::parse(doc));
  return r ? r->names : std::vector<std::string>{};
}

TEST(BlobRefs, CardPicturesAreFoundInTextMembersOnly) {
  // "back" is an array and "extra" an object, so the names inside them are not picked up although
  // they begin with the right owner.
  auto r = row_file_refs("flashcards", Json::parse(R"({"deckId":"d1","front":"see d1/a.png and d1/b.heic, again d1/a.png",
    "back":["d1/c.png"],"extra":{"x":"d1/e.png"}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->store, FileStore::deck);
  // Names come in order of first appearance, and the second d1/a.png is dropped.
  EXPECT_EQ(r->names, (std::vector<std::string>{"d1/a.png", "d1/b.heic"}));

  // The scan looks for the owner and a slash anywhere, even inside a word, and ends at a known
  // extension whatever follows: "xd1/a.png" and "d1/a.pngs" both give d1/a.png. Extensions match
  // in lower case only. An owner that is missing, not a string or holds a dot or a space yields
  // nothing.
  const struct {
    const char* doc;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"deckId":"d1","front":"xd1/a.png"})", {"d1/a.png"}},
      {R"({"deckId":"d1","front":"d1 and d1x, then d1/a.png"})", {"d1/a.png"}},
      {R"({"deckId":"d1","front":"d1/"})", {}},
      {R"({"deckId":"d1","front":"d1/a.pngs"})", {"d1/a.png"}},
      {R"({"deckId":"d1","front":"d1/a.PNG"})", {}},
      {R"({"deckId":"d1","front":"d1/a.jpeg d1/b.jpg d1/c.gif d1/d.webp"})", {"d1/a.jpeg", "d1/b.jpg", "d1/c.gif", "d1/d.webp"}},
      {R"({"deckId":"d-1","front":"d-1/a1b2.png dx1/a.png"})", {"d-1/a1b2.png"}},
      {R"({"deckId":"d.1","front":"d.1/a.png"})", {}},    // not an owner id
      {R"({"deckId":"d 1","front":"d 1/a.png"})", {}},
      {R"({"deckId":7,"front":"7/a.png"})", {}},
      {R"({"front":"d1/a.png"})", {}},
      {R"({"deckId":"d1","front":"d2/a.png"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(refs("flashcards", c.doc), c.want) << c.doc;
}

TEST(BlobRefs, StoreDecidesOwnerAndExtensions) {
  // questionsJson is a string that holds JSON. It is searched as plain text, so names are found at
  // any depth inside it. The owner is "id" here, not "deckId".
  const char* doc = R"({"id":"q1","questionsJson":"[{\"stemImage\":\"q1/doc.pdf\"},\"q1/p.png\"]"})";
  EXPECT_EQ(refs("aiQuizzes", doc), std::vector<std::string>{"q1/p.png"});
  auto att = row_file_refs("tutorAttachments", Json::parse(doc));
  ASSERT_TRUE(att);
  EXPECT_EQ(att->store, FileStore::attachment);
  EXPECT_EQ(att->names, (std::vector<std::string>{"q1/doc.pdf", "q1/p.png"}));
  // This kind has no file store, so the result is empty even though the row's text contains names
  // that would match elsewhere.
  EXPECT_FALSE(row_file_refs("flashcardDecks", Json::parse(doc)));
  EXPECT_EQ(file_store_name(FileStore::deck), "deck");
}

TEST(BlobRefs, ExternalisableNames) {
  // Here the whole string must be a name, so a trailing space is enough to fail it, unlike in the
  // scan of a text. The owner may have up to 100 characters and the part before the extension up
  // to 80, with exactly one slash between them.
  const struct {
    std::string name;
    bool ok;
  } cases[] = {{"d-1/a1b2.png", true},
               {"d_1/x.jpeg", true},
               {"d/x.heic", true},
               {"d/x.pdf", false},
               {"d/x.PNG", false},
               {"/x.png", false},
               {"d/.png", false},
               {"a/b/c.png", false},
               {"d/x.png ", false},
               {std::string(100, 'o') + "/x.png", true},
               {std::string(101, 'o') + "/x.png", false},
               {"o/" + std::string(80, 's') + ".gif", true},
               {"o/" + std::string(81, 's') + ".gif", false}};
  for (const auto& c : cases) EXPECT_EQ(is_externalisable_file_name(c.name), c.ok) << c.name;
}

// 64 lower-case hex digits, the shape that a blob id must have.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(BlobRefs, OnlyASoleBlobMemberWithALowerCaseIdIsAReference) {
  // Any deviation makes the value ordinary data: a second member, upper case, 63 digits, a number,
  // a bare id or a reference wrapped in an array.
  const struct {
    Json value;
    std::optional<std::string> id;
  } cases[] = {
      {Json{{"$blob", kA}}, kA},
      {Json{{"$blob", kA}, {"x", 1}}, std::nullopt},
      {Json{{"$blob", std::string(64, 'A')}}, std::nullopt},
      {Json{{"$blob", std::string(63, 'a')}}, std::nullopt},
      {Json{{"$blob", 7}}, std::nullopt},
      {Json(kA), std::nullopt},
      {Json::array({Json{{"$blob", kA}}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(blob_ref_id(c.value), c.id) << c.value.dump();
  EXPECT_EQ(blob_ref_id(blob_ref(kB)), kB);
  EXPECT_EQ(blob_ref(kB).dump(), R"({"$blob":")" + kB + R"("})");
}

TEST(BlobRefs, CategoryNamesAndContentTypes) {
  // Only the attachment store takes a PDF; pictures are accepted in the others as well. The
  // extension has to be in lower case.
  const struct {
    FileStore store;
    const char* name;
    bool ok;
  } names[] = {
      {FileStore::attachment, "q1/doc.pdf", true},  {FileStore::quiz, "q1/doc.pdf", false},
      {FileStore::deck, "q1/doc.pdf", false},       {FileStore::avatar, "q1/p.webp", true},
      {FileStore::attachment, "q1/p.jpg", true},    {FileStore::attachment, "q1/doc.PDF", false},
      {FileStore::attachment, "q1/doc.pdfx", false},
  };
  for (const auto& c : names) EXPECT_EQ(is_category_file_name(c.store, c.name), c.ok) << c.name;

  // Case is ignored here, unlike in the name checks. The type follows the text after the last dot,
  // or the whole name when there is no dot, so "pdf" counts as a PDF. Anything unknown falls back
  // to JPEG.
  const struct {
    const char* name;
    const char* mime;
  } mimes[] = {{"d/a.webp", "image/webp"}, {"d/a.HEIC", "image/heic"}, {"d/a.PDF", "application/pdf"},
               {"d/a.png", "image/png"},   {"d/a.gif", "image/gif"},   {"d/a.JPG", "image/jpeg"},
               {"d/a.jpeg", "image/jpeg"}, {"noext", "image/jpeg"},    {"d/a.", "image/jpeg"},
               {"x.tar.png", "image/png"}, {"pdf", "application/pdf"}};
  for (const auto& c : mimes) EXPECT_EQ(mime_for_name(c.name), c.mime) << c.name;
}

TEST(BlobRefs, WireHashAndSizeFollowTheCanonicalText) {
  // Member order and the spelling of a number (1.0 or 1) do not change the hash, so a row that was
  // merely written differently does not look changed.
  EXPECT_EQ(wire_hash(Json::parse(R"({"b":1,"a":2})")), wire_hash(Json::parse(R"({"a":2,"b":1})")));
  EXPECT_EQ(wire_hash(Json::parse(R"({"a":1.0})")), wire_hash(Json::parse(R"({"a":1})")));
  EXPECT_NE(wire_hash(Json::parse(R"({"a":1})")), wire_hash(Json::parse(R"({"a":"1"})")));
  EXPECT_EQ(wire_hash(Json::object()), sha256_hex(std::string_view("{}")));
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(wire_size(Json::object()), 2u);
  // The size is in bytes of the text with sorted members and no spaces. The escaped é becomes two
  // UTF-8 bytes, which gives 20 in all.
  EXPECT_EQ(wire_size(Json::parse(R"({ "b" : [1, 2], "a" : "\u00e9" })")), std::string("{\"a\":\"\xc3\xa9\",\"b\":[1,2]}").size());
}

TEST(BlobRefs, WireFilesNameTheKnownFilesOfTheRow) {
  const Json card = Json::parse(R"({"deckId":"d1","front":"d1/a.png d1/b.png d1/c.png","back":"d1/a.png"})");
  // a.png and b.png share one blob. c.png is known only in the quiz store, and the lookup for a
  // card uses "deck", so it is not found.
  const FileRefTable table = {{{"deck", "d1/a.png"}, {kA, 10}}, {{"deck", "d1/b.png"}, {kA, 10}},
                              {{"quiz", "d1/c.png"}, {kB, 5}}};
  Json wire = card;
  std::vector<std::string> shas;
  const auto blobs = add_wire_files("flashcards", card, wire, table, shas);
  // The same picture under two names is one blob; a name in another store is not this row's.
  ASSERT_EQ(blobs.size(), 1u);
  // The blob carries the first name that led to it, and its size comes from the table.
  EXPECT_EQ(blobs[0].path, "d1/a.png");
  EXPECT_EQ(blobs[0].size, 10u);
  EXPECT_EQ(blobs[0].store, FileStore::deck);
  EXPECT_EQ(wire["_files"], Json::parse(R"({"d1/a.png":{"$blob":")" + kA + R"("},"d1/b.png":{"$blob":")" + kA + R"("}})"));
  // "_files" is added behind the existing members, so the order of the row's own members is kept.
  EXPECT_EQ(wire.items().begin().key(), "deckId");
  EXPECT_EQ(shas, std::vector<std::string>{kA});

  // Nothing known: no "_files" at all, and an old one in the copy is replaced in place.
  Json bare = card;
  EXPECT_TRUE(add_wire_files("flashcards", card, bare, {}, shas).empty());
  EXPECT_FALSE(bare.contains("_files"));
  Json stale = Json::parse(R"({"_files":{"x":1},"deckId":"d1"})");
  // shas already holds kA from the first call, yet both names are written: a known blob needs no
  // upload but still needs its reference.
  add_wire_files("flashcards", card, stale, table, shas);
  EXPECT_EQ(stale.begin().key(), "_files");
  EXPECT_EQ(stale["_files"].size(), 2u);
}

TEST(BlobRefs, ARowAtTheBlobCapKeepsOnlyNamesOfBlobsItHasAlready) {
  const Json card = Json::parse(R"({"deckId":"d1","front":"d1/a.png d1/b.png"})");
  const FileRefTable table = {{{"deck", "d1/a.png"}, {kA, 1}}, {{"deck", "d1/b.png"}, {kB, 2}}};
  std::vector<std::string> shas;
  // Fills the list with distinct ids up to one below the cap, so that kA takes the last place.
  for (std::size_t i = 0; i + 1 < max_row_blobs; ++i) shas.push_back(sha256_hex(std::to_string(i)));
  shas.push_back(kA);  // the 256th blob, already the row's
  Json wire = card;
  // a.png needs no new place because kA is in the list. b.png would need one for kB, so its name
  // is left out and the list does not grow.
  const auto blobs = add_wire_files("flashcards", card, wire, table, shas);
  EXPECT_TRUE(blobs.empty());
  EXPECT_EQ(wire["_files"], Json::parse(R"({"d1/a.png":{"$blob":")" + kA + R"("}})"));
  EXPECT_EQ(shas.size(), max_row_blobs);

  shas.pop_back();  // one slot free: the first new blob takes it, the next is left out
  Json roomy = card;
  // With kA removed, a.png counts as new and takes the free place. Names are handled in text
  // order, so b.png again finds none.
  const auto one = add_wire_files("flashcards", card, roomy, table, shas);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].sha, kA);
  EXPECT_EQ(roomy["_files"].size(), 1u);
}

TEST(BlobRefs, AvatarTravelsAsAReferenceOnlyWhenItIsABlobId) {
  Json row = Json::parse(R"({"a":1,"avatarSha":")" + kA + R"(","z":2})");
  EXPECT_TRUE(wire_avatar(row));
  // The value is replaced where it stands, between "a" and "z", so the order of the members does
  // not change.
  EXPECT_EQ(row.dump(), R"({"a":1,"avatarSha":{"$blob":")" + kA + R"("},"z":2})");
  // Another string, null and a missing member all return false and leave the row exactly as it
  // was.
  for (const char* other : {R"({"avatarSha":"not-a-sha"})", R"({"avatarSha":null})", R"({"a":1})"}) {
    Json r = Json::parse(other);
    EXPECT_FALSE(wire_avatar(r)) << other;
    EXPECT_EQ(r, Json::parse(other));
  }
}

TEST(BlobRefs, PulledFilesAndInliningReverseTheWireForm) {
  // Each entry after the first fails for one reason: another owner, a PDF in a quiz row, a second
  // member beside "$blob", and a bare id instead of a reference.
  const Json pulled = Json::parse(R"({"id":"q1","_files":{
      "q1/a.png":{"$blob":")" + kA + R"("},
      "q2/b.png":{"$blob":")" + kA + R"("},
      "q1/c.pdf":{"$blob":")" + kA + R"("},
      "q1/d.png":{"$blob":")" + kA + R"(","x":1},
      "q1/e.gif":")" + kB + R"("}})");
  EXPECT_EQ(pulled_row_files("aiQuizzes", pulled), (std::vector<std::pair<std::string, std::string>>{{"q1/a.png", kA}}));
  // The attachment store allows PDFs, so q1/c.pdf is accepted as well; the other three are still
  // left out.
  EXPECT_EQ(pulled_row_files("tutorAttachments", pulled),
            (std::vector<std::pair<std::string, std::string>>{{"q1/a.png", kA}, {"q1/c.pdf", kA}}));
  EXPECT_TRUE(pulled_row_files("sessions", pulled).empty());

  const Json members = Json::parse(R"({"z":1,"_files":{},"avatarSha":{"$blob":")" + kA + R"("},
      "long":{"$blob":")" + kB + R"("},"nested":{"n":{"$blob":")" + kB + R"("}}})");
  const std::map<std::string, std::string, std::less<>> texts = {{kB, "long text"}};
  // "_files" is dropped and the avatar becomes its bare id again without needing a text for it.
  // "long" is replaced by the text found under kB, while the same reference one level down stays
  // as it is.
  EXPECT_EQ(inline_row_blobs(members, true, texts).dump(),
            R"({"z":1,"avatarSha":")" + kA + R"(","long":"long text","nested":{"n":{"$blob":")" + kB + R"("}}})");
  // With false as the second argument the avatar's id does not come through.
  EXPECT_EQ(inline_row_blobs(members, false, texts)["avatarSha"], nullptr);
}

}  // namespace
