// The statements that find synced documents through the document indexes must keep exactly the
// rows of the plain statements they replace, on documents as other clients and older versions
// leave them: members missing, of another type, numbers as text, JSON5, escapes, tombstones,
// other owners and other kinds. Each pair runs over one table of such documents with a list of
// keys, and the rows are compared one for one, in order. Each indexed statement must also be
// answered through its index, or it is no faster than the scan it replaced.
#include "study/common/indexed_queries.h"
#include "study_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

// Values of the member a statement finds by, as JSON5 text, and the keys the statements are
// asked for. Each key meets some value that equals it only under another type or spelling.
const std::vector<std::string> kMemberValues = {
    "'k1'", "\"k1\"", "\"k\\u0031\"", "5", "5.0", "\"5\"", "true", "1", "null", "{\"a\":1}", "[1,2]", "\"\"",
    "\"K1\"", "\"k1 \"", "-0", "1e2", "\"100\"", "{a:1}", "0x10", "\"16\""};
const std::vector<std::string> kKeys = {"k1", "5", "5.0", "1", "true", "", "{\"a\":1}", "[1,2]", "100",
                                        "1e2", "16", "0x10", "K1", "null"};

// Binds the parameters after ?1, the key.
using BindRest = void (*)(store::Statement&);
void limit_1000(store::Statement& s) { s.bind(2, std::int64_t{1000}); }

// The pass over every card keeps the rows whose deck id is the wanted text.
const std::string kPassOverCardsOfOneDeck =
    std::string(indexed_sql::kCardSummaries) + " AND json_extract(data, '$.deckId') = ?1 ORDER BY id";

struct Pair {
  const char* name;
  const char* kind;    // of the planted documents
  const char* member;  // the member the statements find by
  std::string_view quoted;
  std::string_view indexed;
  const char* index;   // the index the indexed statement must use
  BindRest bind_rest = nullptr;
};

const Pair kPairs[] = {
    {"a session's answers", "sessionAnswers", "sessionId",
     "SELECT data FROM rows WHERE kind = 'sessionAnswers' AND json_extract(data, '$.sessionId') = ?1\n"
     "          ORDER BY COALESCE(json_extract(data, '$.orderIndex'), 0), id LIMIT ?2",
     indexed_sql::kSessionAnswers, "rows_answers_by_session", limit_1000},
    {"a handout's marks", "handoutMarks", "handoutId",
     "SELECT data FROM rows WHERE kind = 'handoutMarks' AND deleted_at IS NULL AND json_extract(data, '$.handoutId') = ?1",
     indexed_sql::kHandoutMarks, "rows_marks_by_handout"},
    {"a handout's ink", "handoutInk", "handoutId",
     "SELECT data FROM rows WHERE kind = 'handoutInk' AND deleted_at IS NULL AND json_extract(data, '$.handoutId') = ?1",
     indexed_sql::kHandoutInk, "rows_ink_by_handout"},
    {"a deck's cards", "flashcards", "deckId",
     "SELECT id, data FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL AND json_extract(data, '$.deckId') = ?1",
     indexed_sql::kDeckCards, "rows_cards_by_deck"},
    {"a deck's card summaries", "flashcards", "deckId",
     std::string_view(kPassOverCardsOfOneDeck), indexed_sql::kDeckCardSummaries, "rows_cards_by_deck"},
};

class QueryEquivalence : public StudyDb {
 protected:
  void plant(const std::string& kind, const std::string& id, const std::string& json5) {
    auto s = db_.prepare("INSERT INTO rows(kind, id, data) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(s.has_value());
    s->bind(1, std::string_view(kind)).bind(2, std::string_view(id)).bind(3, std::string_view(json5));
    ASSERT_TRUE(s->run().has_value()) << json5;
  }

  // For every member value: a live document, a tombstone, one without the picked option, one of
  // another kind, and documents whose other members are odd, in ids that do not sort like the
  // order members.
  void plant_documents(const Pair& p) {
    int n = 0;
    for (const auto& v : kMemberValues) {
      const std::string m = p.member;
      const auto id = [&](const char* tag) { return fmt::format("{}-{:02}-{}", tag, 97 - n, n % 3); };
      plant(p.kind, id("live"),
            fmt::format("{{{}: {}, orderIndex: {}, selectedOptionId: 'o', deletedAt: null, finished: true, startedAt: {}}}",
                        m, v, n % 4, 1000 - n % 5));
      plant(p.kind, id("gone"), fmt::format("{{\"{}\": {}, \"orderIndex\": 1, \"selectedOptionId\": \"o\", \"deletedAt\": 17}}", m, v));
      plant(p.kind, id("bare"), fmt::format("{{\"{}\": {}, \"orderIndex\": \"2\", \"selectedOptionId\": 3}}", m, v));
      plant(p.kind, id("odd"), fmt::format("{{\"{}\": {}, \"orderIndex\": null, \"deletedAt\": \"\"}}", m, v));
      plant(p.kind, id("json5"),
            fmt::format("{{ {}: {}, orderIndex: -1, selectedOptionId: 'p', finished: 1, startedAt: '{}', mode: 'guided', }}",
                        m, v, n));
      plant(p.kind, id("post"), fmt::format("{{\"{}\": {}, \"finished\": true, \"mode\": \"guided\", \"guidedPhase\": \"post\"}}", m, v));
      plant(std::string_view(p.kind) == "sessions" ? "sessionAnswers" : "sessions", id("other"),
            fmt::format("{{\"{}\": {}, \"selectedOptionId\": \"o\", \"finished\": true}}", m, v));
      ++n;
    }
    plant(p.kind, "missing", R"({"orderIndex": 0, "selectedOptionId": "o"})");
    plant(p.kind, "not-an-object", "[\"k1\"]");
    plant(p.kind, "scalar", "\"k1\"");
  }

  // Every row of the statement for the key, each as its columns joined.
  std::vector<std::string> rows_of(std::string_view sql, const std::string& key, BindRest bind_rest) {
    auto s = db_.prepare(sql);
    EXPECT_TRUE(s.has_value()) << sql;
    if (!s) return {};
    s->bind(1, std::string_view(key));
    if (bind_rest) bind_rest(*s);
    std::vector<std::string> out;
    while (true) {
      auto has = s->step();
      EXPECT_TRUE(has.has_value()) << sql;
      if (!has || !*has) break;
      std::string row;
      for (int c = 0; c < 4; ++c) {
        auto text = s->column_optional_text(c);
        row += (text && *text ? **text : std::string("<null>")) + "|";
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  std::string plan_of(std::string_view sql, BindRest bind_rest) {
    auto s = db_.prepare("EXPLAIN QUERY PLAN " + std::string(sql));
    EXPECT_TRUE(s.has_value());
    if (!s) return {};
    s->bind(1, std::string_view("k1"));
    if (bind_rest) bind_rest(*s);
    std::string plan;
    while (s->step().value_or(false)) plan += s->column_text(3).value_or("") + "\n";
    return plan;
  }
};

TEST_F(QueryEquivalence, IndexedStatementsKeepTheRowsOfThePlainOnes) {
  for (const auto& p : kPairs) {
    SCOPED_TRACE(p.name);
    exec("BEGIN; DELETE FROM rows;");
    plant_documents(p);
    exec("COMMIT");
    std::size_t found = 0;
    for (const auto& key : kKeys) {
      const auto want = rows_of(p.quoted, key, p.bind_rest);
      EXPECT_EQ(rows_of(p.indexed, key, p.bind_rest), want) << "key " << key;
      found += want.size();
    }
    // The documents do reach the statements: a table of empty answers would prove nothing.
    EXPECT_GT(found, 0u);
  }
}

TEST_F(QueryEquivalence, IndexedStatementsAreAnsweredThroughTheirIndexes) {
  for (const auto& p : kPairs) {
    SCOPED_TRACE(p.name);
    EXPECT_NE(plan_of(p.indexed, p.bind_rest).find(fmt::format("USING INDEX {} ", p.index)), std::string::npos)
        << plan_of(p.indexed, p.bind_rest);
  }
}

}  // namespace
