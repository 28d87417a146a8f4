/*
 * Implements the merge rules that pick or combine two versions of a document. A rule first chooses
 * a winner by time, status or deletion, settles ties by canonical text in UTF-16 order, and
 * usually fills in members that only the loser has. The flashcard and reading rules then overwrite
 * selected members with values merged on their own terms. Ledger rows are instead grouped by a key
 * and combined counter by counter. The inputs are never changed; the result is a new document.
 */
#include "syncformat/merge_strategies.h"

#include "syncformat/canonical_json.h"
#include "syncformat/dart_time.h"
#include "syncformat/json_number.h"
#include "syncformat/json_read.h"
#include "syncformat/kind_merge_rule.h"
#include "syncformat/utf16_order.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace telv::syncformat {
namespace {

// Has static lifetime so that member_or_null can return a reference even when the member is
// absent.
const Json null_json;

// The reference points into `doc` or to the shared null, so it must not outlive `doc`.
const Json& member_or_null(const Json& doc, std::string_view key) {
  const Json* m = json_member(doc, key);
  return m ? *m : null_json;
}

// An absent or unreadable time gives -1 and so loses to any time from 1970 on.
std::int64_t time_of(const Json& doc, std::string_view field) { return time_or_minus_one(member_or_null(doc, field)); }

// Sets a member of an object in place (or appends it); a non-object stays as it is.
void set_member(Json& doc, std::string_view key, Json value) {
  if (doc.is_object()) doc[std::string(key)] = std::move(value);
}

// The text used to break ties. A filter limits it to the members that matter for the decision;
// without one, or for a non-object, the whole value is written.
std::string filtered_canonical(const Json& doc, MemberFilter filter) {
  if (filter == nullptr || !doc.is_object()) return canonical_json_string(doc);
  Json kept = Json::object();
  for (const auto& [k, v] : doc.items()) {
    if (filter(k)) kept[k] = v;
  }
  return canonical_json_string(kept);
}

// The scheduling members of a flashcard. merge_flashcard_fsrs takes them as one group from the
// review side, so a new scheduling member has to be added here to travel with the others.
constexpr std::array<std::string_view, 8> fsrs_fields = {"fsrsCardId", "due",       "state",      "step",
                                                         "stability",  "difficulty", "lastReview", "firstReviewedAt"};
bool is_fsrs_field(std::string_view k) { return std::find(fsrs_fields.begin(), fsrs_fields.end(), k) != fsrs_fields.end(); }
bool is_not_fsrs_field(std::string_view k) { return !is_fsrs_field(k); }

constexpr std::array<std::string_view, 4> reading_fields = {"handoutId", "lastBlockId", "totalBlocks", "lastReadAt"};
bool is_reading_field(std::string_view k) {
  return std::find(reading_fields.begin(), reading_fields.end(), k) != reading_fields.end();
}

// Merged by maximum in merge_ledger_rows. `studyMs` is not listed because it is removed when it is
// not positive, whereas these are written even as 0.
constexpr std::array<std::string_view, 4> ledger_counters = {"questionCount", "correctCount", "sessionCount",
                                                             "durationMs"};

// Any other status, an absent one included, weighs 0, so `complete` beats `failed` and `failed`
// beats the rest.
int status_weight(const Json& doc) {
  const Json* s = json_member(doc, "status");
  if (s == nullptr || !s->is_string()) return 0;
  const auto& t = s->get_ref<const Json::string_t&>();
  return t == "complete" ? 2 : (t == "failed" ? 1 : 0);
}

// Any value but null marks a deletion, even one that does not read as a time.
bool is_deleted(const Json& doc) {
  const Json* d = json_member(doc, "deletedAt");
  return d != nullptr && !d->is_null();
}

}  // namespace

// A linear search that returns the first match, or null for a non-object too, so callers need no
// type check. The pointer is lost once members are added to or removed from `doc`, as they are
// stored in one contiguous list.
const Json* json_member(const Json& doc, std::string_view key) noexcept {
  if (!doc.is_object()) return nullptr;
  for (const auto& m : doc.get_ref<const Json::object_t&>()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// The winner's members keep their values and order, and members only the loser has are appended. A
// null in the winner counts as present: {"x":null} over {"x":1,"y":2} gives {"x":null,"y":2}. If
// either side is not an object, the winner is returned alone.
Json winner_over_loser(const Json& winner, const Json& loser) {
  Json out = winner;
  if (!out.is_object() || !loser.is_object()) return out;
  for (const auto& [k, v] : loser.get_ref<const Json::object_t&>()) {
    if (json_member(winner, k) == nullptr) out.get_ref<Json::object_t&>().emplace(k, Json(v));
  }
  return out;
}

// The later time in `field` wins. On equal times, two missing ones included, the greater canonical
// text wins, so devices that hold the versions the other way round choose alike; `a` stays when
// the texts are equal. The filter affects only this tie-break, not which members are carried over.
Json last_writer_wins(const Json& a, const Json& b, std::string_view field, MemberFilter filter) {
  const std::int64_t ta = time_of(a, field), tb = time_of(b, field);
  bool a_wins;
  if (ta != tb) {
    a_wins = ta > tb;
  } else {
    a_wins = cmp_utf16(filtered_canonical(a, filter), filtered_canonical(b, filter)) >= 0;
  }
  return a_wins ? winner_over_loser(a, b) : winner_over_loser(b, a);
}

// Returns the member as it was written, not converted to milliseconds, and null when the chosen
// document lacks it. Equal times choose `a`.
Json later_field_value(const Json& a, const Json& b, std::string_view field) {
  const Json& chosen = time_of(a, field) >= time_of(b, field) ? a : b;
  return member_or_null(chosen, field);
}

// Compares weight, then text length, then the text itself. Length is counted in UTF-16 units of
// the canonical text, so of two versions with equal weight the one with more content wins.
Json merge_status_rank(const Json& a, const Json& b) {
  const int wa = status_weight(a), wb = status_weight(b);
  if (wa != wb) return wa > wb ? winner_over_loser(a, b) : winner_over_loser(b, a);
  const std::string ca = canonical_json_string(a), cb = canonical_json_string(b);
  const std::size_t la = utf16_length(ca), lb = utf16_length(cb);
  if (la != lb) return la > lb ? winner_over_loser(a, b) : winner_over_loser(b, a);
  return cmp_utf16(ca, cb) >= 0 ? winner_over_loser(a, b) : winner_over_loser(b, a);
}

// Content and schedule are decided separately. If `a` was updated at 200 and reviewed at 50, and
// `b` updated at 100 and reviewed at 80, the content comes from `a` and the schedule from `b`.
// Each tie-break looks only at its own group of members.
Json merge_flashcard_fsrs(const Json& a, const Json& b) {
  Json base = last_writer_wins(a, b, "updatedAt", is_not_fsrs_field);
  const Json sched = last_writer_wins(a, b, "lastReview", is_fsrs_field);
  for (std::string_view f : fsrs_fields) {
    if (const Json* v = json_member(sched, f)) set_member(base, f, *v);
  }
  return base;
}

Json merge_deletion_wins(const Json& a, const Json& b) {
  const bool da = is_deleted(a), db = is_deleted(b);
  // When just one side is deleted it is returned whole, without members filled in from the other.
  if (da != db) return da ? a : b;
  return last_writer_wins(a, b, "updatedAt");
}

Json merge_reading_state(const Json& a, const Json& b) {
  const std::int64_t ca = time_of(a, "clearedAt"), cb = time_of(b, "clearedAt");
  // The version cleared later wins, and its list of blocks is not united with the other. A union
  // here could bring back blocks that the clear had removed.
  if (ca != cb) return ca > cb ? winner_over_loser(a, b) : winner_over_loser(b, a);

  Json base = last_writer_wins(a, b, "lastReadAt", is_reading_field);

  std::vector<std::string> blocks = read_blocks_list(a);
  std::vector<std::string> more = read_blocks_list(b);
  blocks.insert(blocks.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  std::sort(blocks.begin(), blocks.end(), Utf16Less{});
  // std::unique drops only neighbouring duplicates, so the sort has to come first. It also makes
  // the text independent of the side: [b2, b1] and [b2, b3] give [b1, b2, b3].
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  Json arr = Json::array();
  for (auto& s : blocks) arr.push_back(std::move(s));
  set_member(base, "readBlocksJson", canonical_json_string(arr));

  const Json& ta_v = member_or_null(a, "completedAt");
  const Json& tb_v = member_or_null(b, "completedAt");
  const auto ta = dart_time_millis(ta_v), tb = dart_time_millis(tb_v);
  // Starts as null and stays so when neither time reads. Of two readable times the earlier is
  // kept, in its original form, so finishing again does not move the completion.
  Json completed;
  if (ta && tb) {
    completed = *ta <= *tb ? ta_v : tb_v;
  } else if (ta) {
    completed = ta_v;
  } else if (tb) {
    completed = tb_v;
  }
  set_member(base, "completedAt", std::move(completed));
  // Set apart from the base, whose winner was chosen by `lastReadAt` and may hold the older
  // `updatedAt`.
  set_member(base, "updatedAt", later_field_value(a, b, "updatedAt"));
  return base;
}

// Separates three cases: an absent or null member succeeds with an empty value, a number gives its
// int64 value, and anything else is an error. Callers treat the empty value as 0.
common::Result<std::optional<std::int64_t>, std::string> read_i64_field(const Json& doc, std::string_view field) {
  const Json* v = json_member(doc, field);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  if (auto n = json_number_to_i64(*v, 0)) return n;
  return common::fail("expected a number for " + std::string(field));
}

// Accepts whole numbers within ±(2^53 - 1), where a double still holds each integer exactly. A
// double such as 3.0 passes, while 3.5, infinities and NaN do not.
bool is_safe_whole_number(const Json& v) noexcept {
  constexpr std::int64_t max_safe = 9007199254740991;
  switch (v.type()) {
    case Json::value_t::number_unsigned: return v.get_ref<const Json::number_unsigned_t&>() <= 9007199254740991u;
    case Json::value_t::number_integer: {
      const std::int64_t i = v.get_ref<const Json::number_integer_t&>();
      return i >= -max_safe && i <= max_safe;
    }
    case Json::value_t::number_float: {
      const double d = v.get_ref<const Json::number_float_t&>();
      return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740991.0;
    }
    default: return false;
  }
}

// Joins the key fields with single spaces. A missing or null epoch is written as 0, so date `d1`,
// device `p` and no epoch give `d1 p 0`, the same key as epoch 0. An epoch that is not a number
// fails.
common::Result<std::string, std::string> ledger_row_key(const Json& doc, std::span<const std::string_view> key_fields) {
  const auto epoch = read_i64_field(doc, "epoch");
  if (!epoch) return common::fail(epoch.error());
  std::string key;
  bool first = true;
  for (std::string_view f : key_fields) {
    if (!first) key.push_back(' ');
    first = false;
    if (f == "epoch") {
      key += std::to_string(epoch->value_or(0));
    } else {
      key += json_display_text(member_or_null(doc, f));
    }
  }
  return key;
}

// Gives the row key only if its parts can be told apart and written exactly, and nothing
// otherwise.
std::optional<std::string> daily_ledger_row_id(const Json& doc) {
  const auto fields = kind_key_fields("dailyActivityLedger");
  if (!fields) return std::nullopt;
  for (std::string_view f : *fields) {
    const Json* v = json_member(doc, f);
    if (f == "epoch") {
      // An absent or null epoch is accepted because the key writes it as 0.
      if (v != nullptr && !v->is_null() && !is_safe_whole_number(*v)) return std::nullopt;
      continue;
    }
    if (v == nullptr) return std::nullopt;
    if (v->is_string()) {
      const auto& s = v->get_ref<const Json::string_t&>();
      // The space separates the key parts: with spaces allowed inside them, `a b` and `c` would
      // give the same key as `a` and `b c`.
      if (s.empty() || s.find(' ') != std::string::npos) return std::nullopt;
    } else if (!is_safe_whole_number(*v)) {
      return std::nullopt;
    }
  }
  auto key = ledger_row_key(doc, *fields);
  if (!key) return std::nullopt;
  return std::move(*key);
}

// Folds both lists into one row per key. The first row seen for a key is the base; later ones add
// only an epoch it lacks, the counters and `studyMs`, and their other members are dropped. A row
// whose key occurs once passes through unchanged.
common::Result<std::vector<Json>, std::string> merge_ledger_rows(std::span<const Json> first,
                                                                 std::span<const Json> second,
                                                                 std::string_view kind) {
  // Used for a kind without a rule. It is static because the span refers to it after this line.
  static constexpr std::string_view no_fields[] = {"date", "deviceId", "epoch"};
  const auto key_fields = kind_key_fields(kind).value_or(std::span<const std::string_view>(no_fields));

  std::vector<std::pair<std::string, Json>> merged;  // row id -> merged document, first-seen order
  std::unordered_map<std::string, std::size_t> index_of;
  auto merge_one = [&](const Json& doc) -> common::Result<void, std::string> {
    auto key = ledger_row_key(doc, key_fields);
    if (!key) return common::fail(key.error());
    // Stores the position the row will have if the key is new. These positions hold until the sort
    // below, after which the map is no longer used.
    const auto [it, fresh] = index_of.try_emplace(*key, merged.size());
    if (fresh) {
      merged.emplace_back(std::move(*key), doc);
      return {};
    }
    Json& into = merged[it->second].second;
    // Rows with epoch 0 and with no epoch share a key, so the base takes over the written epoch.
    if (json_member(into, "epoch") == nullptr) {
      if (const Json* e = json_member(doc, "epoch")) set_member(into, "epoch", *e);
    }
    // Takes the larger value instead of adding, so merging the same row again changes nothing: 5
    // and 8 give 8, and 8 again stays 8. A counter missing on both sides is written as 0.
    for (std::string_view c : ledger_counters) {
      const auto x = read_i64_field(into, c);
      if (!x) return common::fail(x.error());
      const auto y = read_i64_field(doc, c);
      if (!y) return common::fail(y.error());
      set_member(into, c, std::max(x->value_or(0), y->value_or(0)));
    }
    const auto x = read_i64_field(into, "studyMs");
    if (!x) return common::fail(x.error());
    const auto y = read_i64_field(doc, "studyMs");
    if (!y) return common::fail(y.error());
    const std::int64_t study = std::max(x->value_or(0), y->value_or(0));
    // A study time that is not positive is removed, so a zero and an absent value lead to the same
    // document.
    if (study <= 0) {
      if (into.is_object()) into.erase("studyMs");
    } else {
      set_member(into, "studyMs", study);
    }
    return {};
  };
  // The first list goes in first, so its rows are the base wherever both lists hold a key.
  for (const Json& d : first) {
    if (auto r = merge_one(d); !r) return common::fail(r.error());
  }
  for (const Json& d : second) {
    if (auto r = merge_one(d); !r) return common::fail(r.error());
  }
  // Sorting by key makes the result independent of the order in which the rows arrived.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& x, const auto& y) { return cmp_utf16(x.first, y.first) < 0; });
  std::vector<Json> out;
  out.reserve(merged.size());
  for (auto& e : merged) out.push_back(std::move(e.second));
  return out;
}

// Text that does not parse to an array gives no blocks, and entries that are not strings are
// skipped. Order and duplicates are kept; merge_reading_state sorts and removes them.
std::vector<std::string> read_blocks_list(const Json& doc) {
  std::vector<std::string> out;
  const Json* text = json_member(doc, "readBlocksJson");
  if (text == nullptr || !text->is_string()) return out;
  auto parsed = repair_lone_surrogates(text->get_ref<const Json::string_t&>());
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& e : *parsed) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace telv::syncformat
