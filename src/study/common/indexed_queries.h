#pragma once
// Statements that find synced documents through the document indexes of the schema
// (store/schema.cpp). Each spells its member exactly as its index does, and keeps exactly the
// rows that a plain `json_extract(data, '$.member') = ?` keeps: that comparison has no affinity
// on either side, so only a text value can equal the text parameter (a string member, or an
// object or array member, which json_extract gives as JSON text), hence the typeof test beside
// the indexed CAST.
#include <string_view>

namespace telv::study::indexed_sql {

// A session's answers in the order the screens list them; ?1 the session id, ?2 the limit.
inline constexpr std::string_view kSessionAnswers =
    "SELECT data FROM rows WHERE kind = 'sessionAnswers'"
    " AND CAST(json_extract(data, '$.sessionId') AS TEXT) = ?1 AND typeof(json_extract(data, '$.sessionId')) = 'text'"
    " ORDER BY COALESCE(json_extract(data, '$.orderIndex'), 0), id LIMIT ?2";

// The live marks, and the live ink, of one handout in id order; ?1 the handout id.
inline constexpr std::string_view kHandoutMarks =
    "SELECT data FROM rows WHERE kind = 'handoutMarks' AND deleted_at IS NULL"
    " AND CAST(json_extract(data, '$.handoutId') AS TEXT) = ?1 AND typeof(json_extract(data, '$.handoutId')) = 'text'"
    " ORDER BY id";
inline constexpr std::string_view kHandoutInk =
    "SELECT data FROM rows WHERE kind = 'handoutInk' AND deleted_at IS NULL"
    " AND CAST(json_extract(data, '$.handoutId') AS TEXT) = ?1 AND typeof(json_extract(data, '$.handoutId')) = 'text'"
    " ORDER BY id";

// The live cards of one deck; ?1 the deck id.
inline constexpr std::string_view kDeckCards =
    "SELECT id, data FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL"
    " AND CAST(json_extract(data, '$.deckId') AS TEXT) = ?1 AND typeof(json_extract(data, '$.deckId')) = 'text'";

// The summary columns of the live cards whose deck id is text, over every deck, and the same
// columns for one deck (?1) through the index.
#define TELV_CARD_SUMMARY_COLUMNS                                                                        \
  "SELECT id, json_extract(data, '$.deckId'),"                                                           \
  " CASE WHEN json_type(data, '$.sortOrder') = 'integer' THEN json_extract(data, '$.sortOrder') END,"    \
  " CASE WHEN json_type(data, '$.state') = 'integer' THEN json_extract(data, '$.state') END,"            \
  " CASE WHEN json_type(data, '$.due') IN ('integer', 'real') THEN json_extract(data, '$.due') END,"     \
  " CASE WHEN json_type(data, '$.firstReviewedAt') IN ('integer', 'real')"                               \
  " THEN json_extract(data, '$.firstReviewedAt') END,"                                                   \
  " CASE WHEN json_type(data, '$.stability') IN ('integer', 'real') THEN json_extract(data, '$.stability') END" \
  " FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL AND json_type(data, '$.deckId') = 'text'"
inline constexpr std::string_view kCardSummaries = TELV_CARD_SUMMARY_COLUMNS;
inline constexpr std::string_view kDeckCardSummaries =
    TELV_CARD_SUMMARY_COLUMNS " AND CAST(json_extract(data, '$.deckId') AS TEXT) = ?1";
#undef TELV_CARD_SUMMARY_COLUMNS

}  // namespace telv::study::indexed_sql
