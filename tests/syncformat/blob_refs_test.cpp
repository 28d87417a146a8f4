#include "syncformat/blob_refs.h"

#include <gtest/gtest.h>

using namespace telv::syncformat;

namespace {

std::vector<std::string> refs(std::string_view kind, const char* doc) {
  auto r = row_file_refs(kind, Json::parse(doc));
  return r ? r->names : std::vector<std::string>{};
}

TEST(BlobRefs, CardPicturesAreFoundInTextMembersOnly) {
  auto r = row_file_refs("flashcards", Json::parse(R"({"deckId":"d1","front":"see d1/a.png and d1/b.heic, again d1/a.png",
    "back":["d1/c.png"],"extra":{"x":"d1/e.png"}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->store, FileStore::deck);
  EXPECT_EQ(r->names, (std::vector<std::string>{"d1/a.png", "d1/b.heic"}));

  const struct {
    const char* doc;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"deckId":"d1","front":"xd1/a.png"})", {"d1/a.png"}},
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
  const char* doc = R"({"id":"q1","questionsJson":"[{\"stemImage\":\"q1/doc.pdf\"},\"q1/p.png\"]"})";
  EXPECT_EQ(refs("aiQuizzes", doc), std::vector<std::string>{"q1/p.png"});
  auto att = row_file_refs("tutorAttachments", Json::parse(doc));
  ASSERT_TRUE(att);
  EXPECT_EQ(att->store, FileStore::attachment);
  EXPECT_EQ(att->names, (std::vector<std::string>{"q1/doc.pdf", "q1/p.png"}));
  EXPECT_FALSE(row_file_refs("flashcardDecks", Json::parse(doc)));
  EXPECT_EQ(file_store_name(FileStore::deck), "deck");
}

TEST(BlobRefs, ExternalisableNames) {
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

}  // namespace
