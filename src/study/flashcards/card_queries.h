#pragma once
// The read side of the flashcards: the scheduling summaries of a set of decks' cards, one deck's
// cards in deck order, card counts, the card view the review and cram screens show (with the
// URLs of its pictures), and the card-direction setting. Writes nothing.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

struct CardSummary {
  std::string id;
  std::string deck_id;
  std::int64_t sort_order = 0;
  std::int64_t state = 1;
  std::int64_t due = 0;
  std::optional<std::int64_t> first_reviewed_at;
  std::optional<double> stability;
};

// Live cards of the given decks, in the order the database yields them (callers sort). One pass
// over all live cards, filtered in memory.
common::Result<std::vector<CardSummary>, store::StoreError> flashcards_query_card_summaries(
    store::Connection& conn, const std::vector<std::string>& deck_ids);

// The same for the live cards the due counts kept per deck cannot place as the review queue reads
// them: never reviewed but in state 2, or reviewed with no state or no due time.
common::Result<std::vector<CardSummary>, store::StoreError> flashcards_query_odd_card_summaries(
    store::Connection& conn, const std::vector<std::string>& deck_ids);

// One deck's live cards whose data is a JSON object, by sortOrder (an i64 integer, else 0), then id.
common::Result<std::vector<std::pair<std::string, Json>>, store::StoreError> flashcards_query_deck_cards(
    store::Connection& conn, const std::string& deck_id);

// The number of cards `flashcards_query_deck_cards` lists for each deck, summed (a deck given twice
// counts twice).
common::Result<std::int64_t, store::StoreError> flashcards_query_cards_of_decks(store::Connection& conn,
                                                                                const std::vector<std::string>& deck_ids);

using DeckTitles = std::map<std::string, std::string>;

// The card as the screens show it; adds "path" -> "telv-blob://localhost/deck/<path>" to `images`
// for every picture the card names.
Json flashcards_card_view(const std::string& id, const std::string& deck_id, const DeckTitles& deck_titles,
                          const Json& card, Json& images);

// "mixed" or "reverse" when the setting is exactly that text, else "forward".
std::string flashcards_parse_direction(const Json* value);

}  // namespace telv::study
