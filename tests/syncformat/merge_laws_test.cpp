// Laws every merge must keep, checked over generated documents: times missing, unreadable,
// equal in different forms; numbers at the ends of their ranges; malformed nested texts.
#include "syncformat/canonical_json.h"
#include "syncformat/kind_merge_rule.h"
#include "syncformat/merge_row.h"
#include "syncformat/sync_kind.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace telv::syncformat;

namespace {

// Produces random documents from one seeded engine. Each call advances that engine, so adding or
// reordering calls changes the documents that follow, while an unchanged sequence repeats from run
// to run.
class DocGen {
 public:
  explicit DocGen(std::uint64_t seed) : rng_(seed) {}

  // Gives an index from 0 to n - 1. n must be at least 1, since 0 - 1 would wrap to the largest
  // size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // True about once in one_in calls: coin(8) is the rare branch, !coin(6) holds five times in six.
  bool coin(int one_in = 2) { return pick(static_cast<std::size_t>(one_in)) == 0; }

  Json time_value() {
    // 1000, 1000.0, 1000.7 and the two 00:00:01 texts all read as 1000 ms, which gives ties
    // between values whose canonical texts can differ. Other entries are unreadable or out of
    // range.
    static const Json pool[] = {nullptr, "garbage", 1000, 1000.0, 1000.7, "1970-01-01T00:00:01Z", "19700101T000001Z",
                                2000, "1970-01-01T00:00:02", -1, -1.5, true, "2024-13-45T99:99:99Z",
                                "+275760-09-13T00:00:00.001Z", 1e300, std::numeric_limits<std::int64_t>::min()};
    return pool[pick(std::size(pool))];
  }

  Json number() {
    // 9007199254740993 is 2^53 + 1, which no double holds exactly, so a rule that passes it
    // through a double changes it.
    static const Json pool[] = {0, -0.0, 1, 2.5, -3, 7.999, 1e300, -1e300, std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
                                9007199254740993ULL, 0.1, 5e-324};
    return pool[pick(std::size(pool))];
  }

  std::string text() {
    static const std::string pool[] = {"", "a", "b", "complete", "failed", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                       "\xEF\xBC\x81", "x y", "\t\"\\", std::string("\0z", 2)};
    return pool[pick(std::size(pool))];
  }

  Json scalar() {
    switch (pick(5)) {
      case 0: return nullptr;
      case 1: return coin();
      case 2: return number();
      case 3: return time_value();
      default: return text();
    }
  }

  Json any(int depth) {
    // Two calls in three stop at a scalar, and depth falls by one per level, so the recursion
    // ends.
    if (depth <= 0 || coin(3) == false) return scalar();
    if (coin()) {
      Json arr = Json::array();
      for (std::size_t n = pick(4); n > 0; --n) arr.push_back(any(depth - 1));
      return arr;
    }
    Json obj = Json::object();
    // A key drawn twice overwrites the earlier value, so the object may have fewer than n members.
    for (std::size_t n = pick(4); n > 0; --n) obj[text() + "k"] = any(depth - 1);
    return obj;
  }

  // A JSON text of a list of block ids, or something malformed.
  std::string blocks_text() {
    static const char* pool[] = {R"(["b1","b2"])", R"(["b2","b1","b1"])", R"(["b3",7,null])", "[]", "not json",
                                 R"({"b":1})", R"(["\ud800x","\udc00"])", R"(["\ud83d\ude00"])", ""};
    return pool[pick(std::size(pool))];
  }

  std::string strokes_text() {
    // Covers strokes without ids, repeated ids, live and erased strokes under one id, a text as
    // erasure time and elements that are not objects.
    static const char* pool[] = {R"([{"i":"s1","a":1},{"i":"s2","a":2,"c":"r"}])",
                                 R"([{"i":"s2","a":2,"c":"b"},{"i":"s1","e":5}])",
                                 R"([{"pts":[1,2]},{"pts":[1,2]},{"a":3,"pts":[1,2]}])",
                                 R"([{"i":"s1","e":9.5},{"i":"s1","e":"late"},1,"x"])",
                                 R"([{"i":"s3","a":1e300},{"i":"","e":-1e300}])",
                                 R"([{"i":"\ud800"}])", "[", R"({"i":"s"})", ""};
    return pool[pick(std::size(pool))];
  }

  // A document whose members are mostly the ones the rules read.
  Json doc() {
    static const char* keys[] = {"id", "updatedAt", "lastShownAt", "lastReview", "deletedAt", "status", "clearedAt",
                                 "lastReadAt", "completedAt", "readBlocksJson", "strokesJson", "date", "deviceId",
                                 "epoch", "questionCount", "correctCount", "studyMs", "due", "state", "stability",
                                 "handoutId", "theme", "longestStreak", "progressResetAt", "activeExamId", "x",
                                 "\xC3\xA9", "\xF0\x9F\x98\x80"};
    Json d = Json::object();
    // Up to eight draws from the key list; a repeated key replaces its value, and eight draws out
    // of 28 keys leave many members absent.
    for (std::size_t n = pick(9); n > 0; --n) {
      const std::string k = keys[pick(std::size(keys))];
      if (k == "readBlocksJson") d[k] = coin(4) ? any(1) : Json(blocks_text());
      else if (k == "strokesJson") d[k] = coin(4) ? any(1) : Json(strokes_text());
      else if (k == "status" && coin()) d[k] = coin() ? "complete" : "failed";
      else if (k == "date" || k == "deviceId") d[k] = coin(4) ? any(1) : Json(coin() ? "k1" : "k2");
      else if (k.ends_with("At") || k == "lastReview" || k == "due") d[k] = time_value();
      else d[k] = coin(3) ? any(2) : scalar();
    }
    return d;
  }

  // A settings document, sometimes malformed.
  Json settings_doc() {
    // Malformed shapes are injected at each level: the whole document, the row, the list, a single
    // entry and the fieldName.
    if (coin(8)) return any(3);
    Json versions = Json::array();
    for (std::size_t n = pick(4); n > 0; --n) {
      Json e = Json::object();
      if (!coin(6)) e["fieldName"] = coin(8) ? any(1) : Json(std::vector<const char*>{"theme", "x", "activeExamId", "longestStreak"}[pick(4)]);
      e["updatedAt"] = time_value();
      versions.push_back(coin(10) ? any(1) : e);
    }
    Json d = Json::object();
    d["row"] = coin(10) ? any(1) : doc();
    if (!coin(5)) d["versions"] = coin(10) ? any(1) : versions;
    return d;
  }

 private:
  std::mt19937_64 rng_;
};

// Canonical JSON cannot start with "!", so a failure never compares equal to a result. This also
// lets the symmetry law compare failure texts.
std::string canon_or_failure(const MergeResult& r) { return r ? canonical_json_string(*r) : "!" + r.error(); }

// Kinds without a strategy, userSettings and unknown names, count as not symmetric. A strategy
// added later falls into the default branch and stays out of the symmetry test until it is listed
// here.
bool rule_is_symmetric(std::string_view kind) {
  const auto s = kind_merge_strategy(kind);
  if (!s) return false;
  switch (*s) {
    case MergeStrategy::StatusRank:
    case MergeStrategy::LastWriterByUpdatedAt:
    case MergeStrategy::FlashcardFsrs:
    case MergeStrategy::LastWriterByLastShownAt:
    case MergeStrategy::DeletionWins: return true;
    default: return false;  // ties keep the current side's value form or its other members
  }
}

// The invented name sends the unknown-kind route through the same laws.
std::vector<std::string> all_kinds() {
  std::vector<std::string> kinds(SyncKind.begin(), SyncKind.end());
  kinds.push_back("notAKind");
  return kinds;
}

constexpr int rounds = 1500;

}  // namespace

TEST(MergeLaws, SymmetricRulesDoNotDependOnArgumentOrder) {
  DocGen gen(1);
  for (const auto& kind : all_kinds()) {
    if (!rule_is_symmetric(kind)) continue;
    for (int i = 0; i < rounds; ++i) {
      // Both documents are drawn before either merge, so the two calls see the same pair with the
      // sides exchanged.
      const Json a = gen.doc(), b = gen.doc();
      const auto ab = canon_or_failure(merge_row(kind, a, b));
      const auto ba = canon_or_failure(merge_row(kind, b, a));
      ASSERT_EQ(ab, ba) << kind << "\na=" << a.dump() << "\nb=" << b.dump();
    }
  }
}

TEST(MergeLaws, MergingWithItselfGivesTheDocumentBack) {
  DocGen gen(2);
  for (const auto& kind : all_kinds()) {
    for (int i = 0; i < rounds; ++i) {
      const Json a = kind == "userSettings" ? gen.settings_doc() : gen.doc();
      const auto once = merge_row(kind, a, a);
      // An unknown kind returns its current side, so it belongs with the rules that must give the
      // document back as it was.
      if (rule_is_symmetric(kind) || (!kind_merge_strategy(kind) && kind != "userSettings")) {
        // Rules that only choose between versions give the document back unchanged.
        ASSERT_TRUE(once.has_value()) << kind;
        ASSERT_EQ(canonical_json_string(*once), canonical_json_string(a)) << kind << "\na=" << a.dump();
        continue;
      }
      // Rules that rewrite (counters, read blocks, strokes, settings stamps) bring a document to
      // a normal form; merging that form with itself gives it back.
      if (!once) continue;
      // A ledger row without sessionCount gains a 0 in the first merge, so once may differ from a;
      // the second merge must then change nothing.
      const auto twice = merge_row(kind, *once, *once);
      ASSERT_TRUE(twice.has_value()) << kind << ": " << twice.error();
      ASSERT_EQ(canonical_json_string(*twice), canonical_json_string(*once)) << kind << "\na=" << a.dump();
    }
  }
}

TEST(MergeLaws, MalformedInputGivesAResultOrAFailureNeverACrash) {
  DocGen gen(3);
  for (const auto& kind : all_kinds()) {
    for (int i = 0; i < rounds; ++i) {
      Json a, b;
      // The shapes are drawn regardless of kind, so ordinary rules also meet settings documents
      // and the settings merge meets plain ones.
      switch (gen.pick(4)) {
        case 0: a = gen.doc(); b = gen.doc(); break;
        case 1: a = gen.settings_doc(); b = gen.settings_doc(); break;
        case 2: a = gen.any(4); b = gen.doc(); break;
        default: a = gen.doc(); b = gen.any(4); break;
      }
      // An exception becomes a test failure that prints the kind and both inputs; otherwise they
      // would be lost.
      try {
        const auto r = merge_row(kind, a, b);
        if (r) {
          // A result is always a document the canonical writer accepts.
          (void)canonical_json_string(*r);
        } else {
          EXPECT_FALSE(r.error().empty());
        }
      } catch (const std::exception& e) {
        FAIL() << kind << " threw " << e.what() << "\na=" << a.dump() << "\nb=" << b.dump();
      }
    }
  }
}
