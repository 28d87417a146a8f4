#include "study/flashcards/card_queries.h"

#include "study/common/indexed_queries.h"
#include "common/saturating.h"
#include "store/connection.h"
#include "syncformat/blob_refs.h"
#include "syncformat/json_read.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace telv::study {
namespace {

using store::StoreError;

// An integer or real column as i64 (reals truncated toward zero and saturated: SQLite hands a JSON
// integer beyond i64 over as a real); nothing for NULL.
common::Result<std::optional<std::int64_t>, StoreError> number_column(const store::Statement& s, int i) {
  if (s.column_is_null(i)) return std::optional<std::int64_t>{};
  if (s.column_type(i) == SQLITE_INTEGER) return std::optional<std::int64_t>(TELV_TRY(s.column_int64(i)));
  const double v = TELV_TRY(s.column_double(i));
  return std::optional<std::int64_t>(common::f64_to_i64(v));
}

std::int64_t deck_sort_key(const Json& card) {
  auto it = card.find("sortOrder");
  if (it == card.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(common::i64_max) ? 0 : static_cast<std::int64_t>(u);
  }
  return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

Json text_or_null(const Json& card, const char* key) {
  auto it = card.find(key);
  return it != card.end() && it->is_string() ? *it : Json(nullptr);
}

std::string text_or_empty(const Json& card, const char* key) {
  auto it = card.find(key);
  return it != card.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Up to this many decks, each deck's cards are looked up through the index; past it one pass over
// every card costs less than that many lookups.
constexpr std::size_t kDecksLookedUpOneByOne = 16;

// Appends the rows of a summaries statement whose deck is one of `wanted`.
common::Result<void, StoreError> take_summaries(store::Statement& s, const std::unordered_set<std::string_view>& wanted,
                                                std::vector<CardSummary>& out) {
  while (TELV_TRY(s.step())) {
    auto deck = TELV_TRY(s.column_text(1));
    if (!wanted.contains(deck)) continue;
    CardSummary c;
    c.id = TELV_TRY(s.column_text(0));
    c.deck_id = std::move(deck);
    c.sort_order = TELV_TRY(number_column(s, 2)).value_or(0);
    c.state = TELV_TRY(number_column(s, 3)).value_or(1);
    c.due = TELV_TRY(number_column(s, 4)).value_or(0);
    c.first_reviewed_at = TELV_TRY(number_column(s, 5));
    if (!s.column_is_null(6)) c.stability = TELV_TRY(s.column_double(6));
    out.push_back(std::move(c));
  }
  return {};
}

}  // namespace

common::Result<std::vector<CardSummary>, StoreError> flashcards_query_card_summaries(
    store::Connection& conn, const std::vector<std::string>& deck_ids) {
  std::vector<CardSummary> out;
  const std::unordered_set<std::string_view> wanted(deck_ids.begin(), deck_ids.end());
  if (wanted.empty()) return out;
  // A few decks are found through the deck index, one statement each; many are picked out of one
  // pass over every card. Either way the rows are the live cards whose deck id is a text in the set.
  const bool by_deck = wanted.size() <= kDecksLookedUpOneByOne;
  const auto take = [&](store::Statement& s) { return take_summaries(s, wanted, out); };
  if (!by_deck) {
    auto s = TELV_TRY(conn.prepare_cached(indexed_sql::kCardSummaries));
    TELV_TRY(take(s));
    return out;
  }
  for (const std::string_view deck : wanted) {
    auto s = TELV_TRY(conn.prepare_cached(indexed_sql::kDeckCardSummaries));
    s.bind(1, deck);
    TELV_TRY(take(s));
  }
  // In the order of the pass over every card (by id, byte for byte): the callers' stable sorts
  // leave cards with equal keys in it.
  std::sort(out.begin(), out.end(), [](const CardSummary& a, const CardSummary& b) { return a.id < b.id; });
  return out;
}

common::Result<std::vector<CardSummary>, StoreError> flashcards_query_odd_card_summaries(
    store::Connection& conn, const std::vector<std::string>& deck_ids) {
  std::vector<CardSummary> out;
  const std::unordered_set<std::string_view> wanted(deck_ids.begin(), deck_ids.end());
  if (wanted.empty()) return out;
  auto s = TELV_TRY(conn.prepare_cached(indexed_sql::kOddCardSummaries));
  TELV_TRY(take_summaries(s, wanted, out));
  return out;
}

common::Result<std::vector<std::pair<std::string, Json>>, StoreError> flashcards_query_deck_cards(
    store::Connection& conn, const std::string& deck_id) {
  auto s = TELV_TRY(conn.prepare_cached(indexed_sql::kDeckCards));
  s.bind(1, std::string_view(deck_id));
  std::vector<std::pair<std::int64_t, std::pair<std::string, Json>>> keyed;
  while (TELV_TRY(s.step())) {
    auto id = TELV_TRY(s.column_text(0));
    auto text = TELV_TRY(s.column_text(1));
    auto parsed = syncformat::parse_json(text);
    if (!parsed || !parsed->is_object()) continue;
    Json data = std::move(*parsed);
    const std::int64_t key = deck_sort_key(data);
    keyed.push_back({key, {std::move(id), std::move(data)}});
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.first < b.second.first;
  });
  std::vector<std::pair<std::string, Json>> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

common::Result<std::int64_t, StoreError> flashcards_query_cards_of_decks(store::Connection& conn,
                                                                         const std::vector<std::string>& deck_ids) {
  if (deck_ids.empty()) return std::int64_t{0};
  // The decks' kept counts of their live cards, rather than a scan of the cards.
  auto s = TELV_TRY(conn.prepare_cached("SELECT deck_id, total FROM deck_card_counts WHERE total > 0"));
  std::unordered_map<std::string, std::int64_t> per_deck;
  while (TELV_TRY(s.step())) per_deck.emplace(TELV_TRY(s.column_text(0)), TELV_TRY(s.column_int64(1)));
  std::int64_t total = 0;
  for (const auto& d : deck_ids) {
    if (auto it = per_deck.find(d); it != per_deck.end()) total = common::sat_add(total, it->second);
  }
  return total;
}

Json flashcards_card_view(const std::string& id, const std::string& deck_id, const DeckTitles& deck_titles,
                          const Json& card, Json& images) {
  if (auto refs = syncformat::row_file_refs("flashcards", card)) {
    const std::string prefix = "telv-blob://localhost/" + std::string(syncformat::file_store_name(refs->store)) + "/";
    for (const auto& path : refs->names) images[path] = prefix + path;
  }
  Json view = Json::object();
  view["id"] = id;
  view["deckId"] = deck_id;
  auto title = deck_titles.find(deck_id);
  view["deckTitle"] = title == deck_titles.end() ? std::string() : title->second;
  view["front"] = text_or_empty(card, "front");
  view["back"] = text_or_empty(card, "back");
  view["cardType"] = text_or_empty(card, "cardType") == "occlusion" ? "occlusion" : "normal";
  view["occlusionImagePath"] = text_or_null(card, "occlusionImagePath");
  view["occlusionMaskJson"] = text_or_null(card, "occlusionMaskJson");
  view["targetMaskId"] = text_or_null(card, "targetMaskId");
  return view;
}

std::string flashcards_parse_direction(const Json* value) {
  if (value != nullptr && value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    if (s == "mixed" || s == "reverse") return s;
  }
  return "forward";
}

}  // namespace telv::study
