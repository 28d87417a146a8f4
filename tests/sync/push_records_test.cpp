// The records and jobs of push preparation over a real account database.
#include "sync/db_fixture.h"
#include "sync/push_records.h"

using namespace telv;
using namespace telv::sync;
using syncformat::Json;

namespace {

class PushRecordsTest : public test::SyncDbTest {};

TEST_F(PushRecordsTest, FileRefTableReadsEveryReference) {
  const std::string a(64, 'a'), b(64, 'b');
  // The second row carries a size of -4 on purpose: converted straight to an unsigned number it
  // would become a huge size instead of 0.
  exec("INSERT INTO premium_file_refs (store, path, sha, size, pending) VALUES ('deck', 'd1/a.png', '" + a +
       "', 120, 0), ('quiz', 'q1/b.png', '" + b + "', -4, 1)");
  auto table = call([](store::Connection& c) { return file_refs_table_job(c); });
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ(table->at({"deck", "d1/a.png"}).sha, a);
  EXPECT_EQ(table->at({"deck", "d1/a.png"}).size, 120u);
  EXPECT_EQ(table->at({"quiz", "q1/b.png"}).size, 0u);  // a negative size reads as 0
}

TEST_F(PushRecordsTest, RowsByKeysKeepKeyOrderAndSkipTheMissing) {
  put("sessions", "s1", R"({"id":"s1"})");
  put("flashcards", "c1", R"({"id":"c1"})");
  auto rows = call([](store::Connection& c) {
    // The keys are asked for in the reverse of the order the rows were stored, so c1 before s1
    // shows that the key list sets the order. The missing key leaves no gap, so a result's index
    // need not match its key's index.
    return rows_by_keys_job(c, {{"flashcards", "c1"}, {"sessions", "gone"}, {"sessions", "s1"}});
  });
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "c1");
  EXPECT_EQ((*rows)[1].id, "s1");
  EXPECT_TRUE(call([](store::Connection& c) { return rows_by_keys_job(c, {}); })->empty());
}

TEST(PushRow, HashSizeAndBaseFollowTheWireData) {
  const Json wire = Json::parse(R"({"b":1,"a":"x"})");
  // The wire text is written with b before a, yet hash and size must be those of the sorted
  // compact form, 15 bytes here. Key order in a document therefore never makes a row look changed.
  const PushRow ink = make_push_row("handoutInk", "h-p", wire, {}, std::string(64, 'c'));
  EXPECT_EQ(ink.hash, syncformat::wire_hash(Json::parse(R"({"a":"x","b":1})")));
  EXPECT_EQ(ink.size, std::string(R"({"a":"x","b":1})").size());
  EXPECT_EQ(ink.base, std::string(64, 'c'));
  // Without a hash held by the backend even this kind has no base.
  EXPECT_EQ(make_push_row("handoutInk", "h-q", wire, {}, std::nullopt).base, std::nullopt);
  // Any other kind has no base, whatever the backend holds.
  EXPECT_EQ(make_push_row("handoutMarks", "m", wire, {}, std::string(64, 'c')).base, std::nullopt);

  const PushBlob text{TextBlob{std::string(64, 'd'), "long"}};
  const PushBlob file{FileBlob{"d1/a.png", std::string(64, 'e'), 3, syncformat::FileStore::deck}};
  EXPECT_EQ(text.sha(), std::string(64, 'd'));
  EXPECT_EQ(file.sha(), std::string(64, 'e'));
}

}  // namespace
