#pragma once
// A cram pass: every card of a deck or deck folder in an order fixed by a seed, page by page,
// without touching the schedule. The seed and the last key of the previous page are the whole
// cursor; nothing is stored between requests.
#include "common/result.h"
#include "store/store_error.h"
#include "study/flashcards/flashcard_scopes.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace telv::store {
class Connection;
}

namespace telv::study {

inline constexpr std::size_t kCramPageMax = 300;

struct CramEntry {
  std::string key;  // 32 lowercase hex digits
  std::string card_id;
  std::string deck_id;
};

// The first 16 octets of SHA-256(seed ‖ card id) as lowercase hex.
std::string flashcards_cram_key(std::string_view seed, std::string_view card_id);

// The reply of "local/flashcards/cram"; nothing for the All scope or a deck or folder that is not
// there. `seed` is 1 to 32 letters or digits; `after` a key of the previous page.
common::Result<std::optional<nlohmann::ordered_json>, store::StoreError> flashcards_cram_screen_job(
    store::Connection& conn, const FlashcardScope& scope, const std::string& seed,
    const std::optional<std::string>& after);

}  // namespace telv::study
