/*
 * Builds one page of a seeded shuffle of the cards in a deck or folder. Each request lists the
 * decks and card summaries again, hashes every card id with the seed, sorts by hash and finds its
 * place from the cursor. Only the cards of that page are then loaded in full and turned into
 * views. The user settings are read last and supply the direction and the passing percentage.
 */
#include "study/flashcards/cram_pass.h"

#include "common/bytes.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "common/json_numbers.h"
#include "study/flashcards/card_fields.h"
#include "study/flashcards/card_queries.h"
#include "study/settings/user_settings.h"

#include <algorithm>
#include <tuple>

namespace telv::study {
namespace {

using store::StoreError;

constexpr std::int64_t kDefaultPassingPercent = 70;

}  // namespace

// The seed stays the same through a pass, so distinct card ids give distinct hash inputs although
// nothing separates the two parts. Keys have equal length, so comparing them as text orders them
// as bytes.
std::string flashcards_cram_key(std::string_view seed, std::string_view card_id) {
  std::string input;
  input.reserve(seed.size() + card_id.size());
  input.append(seed).append(card_id);
  const common::Sha256Digest digest = common::sha256(common::as_bytes(input));
  return common::hex_lower(common::ByteView(digest.data(), 16));
}

common::Result<std::optional<Json>, StoreError> flashcards_cram_screen_job(store::Connection& conn,
                                                                           const FlashcardScope& scope,
                                                                           const std::string& seed,
                                                                           const std::optional<std::string>& after) {
  std::optional<DeckSelection> selection;
  // The All scope leaves the selection empty, as does a deck or folder that is not found; both end
  // in the empty reply below.
  if (scope.kind != FlashcardScope::Kind::all) selection = TELV_TRY(flashcards_list_decks(conn, scope));

  Json sitting = Json::object();
  if (selection) {
    const std::vector<CardSummary> summaries = TELV_TRY(flashcards_query_card_summaries(conn, selection->deck_ids));
    std::vector<CramEntry> entries;
    entries.reserve(summaries.size());
    for (const auto& c : summaries) entries.push_back(CramEntry{flashcards_cram_key(seed, c.id), c.id, c.deck_id});
    std::stable_sort(entries.begin(), entries.end(), [](const CramEntry& a, const CramEntry& b) {
      return std::tie(a.key, a.card_id, a.deck_id) < std::tie(b.key, b.card_id, b.deck_id);
    });
    // Sorted by key, so the entries at or before the cursor are a prefix.
    const auto first = after ? std::upper_bound(entries.begin(), entries.end(), *after,
                                                [](const std::string& k, const CramEntry& e) { return k < e.key; })
                             : entries.begin();
    // The cursor's own card may have gone: with keys 10, 20 and 40 and a cursor of 30, the page
    // starts at 40 and seen is 2.
    const auto seen = static_cast<std::size_t>(first - entries.begin());
    const std::size_t page = std::min(kCramPageMax, entries.size() - seen);

    Json cards = Json::array();
    Json images = Json::object();
    for (auto it = first; it != first + static_cast<std::ptrdiff_t>(page); ++it) {
      const auto card = TELV_TRY(flashcards_load_card(conn, it->card_id));
      if (!card) continue;  // gone since the summaries were read; still counted
      cards.push_back(flashcards_card_view(it->card_id, it->deck_id, selection->deck_titles, *card, images));
    }
    sitting["scope"] = flashcards_scope_json(scope);
    sitting["label"] = selection->label;
    sitting["total"] = entries.size();
    sitting["seen"] = seen;
    // Skipped cards count as part of the page, so seen, page and left add up to total: 700 entries
    // with 600 seen give a page of 100 and 0 left.
    sitting["left"] = entries.size() - seen - page;
    // Taken from the entries rather than the loaded cards, so a page whose cards have all gone
    // still moves the cursor on. The final page gives a key too; null comes only with an empty
    // page.
    sitting["nextAfter"] = page == 0 ? Json(nullptr) : Json((first + static_cast<std::ptrdiff_t>(page) - 1)->key);
    sitting["cards"] = std::move(cards);
    sitting["images"] = std::move(images);
  }

  // Read before the not-found answer, so that a settings failure answers as a failure even then.
  const Json settings = TELV_TRY(read_user_settings(conn));
  if (!selection) return std::optional<Json>{};
  Json reply = Json::object();
  reply["sitting"] = std::move(sitting);
  reply["seed"] = seed;
  auto direction = settings.find("flashcardDirection");
  reply["direction"] = flashcards_parse_direction(direction == settings.end() ? nullptr : &*direction);
  reply["passingPercent"] = common::json_get_whole_i64(settings, "passingPercent").value_or(kDefaultPassingPercent);
  return std::optional<Json>(std::move(reply));
}

}  // namespace telv::study
