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

// The summary columns of the live cards whose deck id is text, over every deck in id order, and
// the same columns for one deck (?1) through the deck index of the cards' facts.
inline constexpr std::string_view kCardSummaries =
    "SELECT id, deck_id, sort_order, state, due, first_reviewed_at, stability FROM card_facts ORDER BY id";
inline constexpr std::string_view kDeckCardSummaries =
    "SELECT id, deck_id, sort_order, state, due, first_reviewed_at, stability FROM card_facts WHERE deck_id = ?1";

// The same columns for the cards the kept due counts cannot place (card_facts_odd): never reviewed
// but in state 2, or reviewed with no state or no due time.
inline constexpr std::string_view kOddCardSummaries =
    "SELECT id, deck_id, sort_order, state, due, first_reviewed_at, stability FROM card_facts INDEXED BY card_facts_odd"
    " WHERE (first_reviewed_at IS NULL AND state = 2) OR (first_reviewed_at IS NOT NULL AND (state IS NULL OR due IS NULL))";

// Per deck with live cards (one deck, ?3, in the second form): ?1 the learning cards' due limit,
// ?2 the review cards'. Columns: the deck, its cards, those in state 2, those of them with a
// stability of at least 21, the reviewed ones in another state, and the ones due: never reviewed,
// or in state 2 due by ?2, or in state 1 or 3 due by ?1 (a due time truncated toward zero and
// saturated, as the queue reads it). Whole days before the limit's day come from their kept
// counts; only the cards due on that day are counted one by one, in the due index.
#define TELV_DAY_OF(x) "CASE WHEN " x " >= 0 THEN " x " / 86400000 ELSE (" x " + 1) / 86400000 - 1 END"
#define TELV_DUE_BY(g, limit)                                                                                \
  " + (SELECT COALESCE(sum(n), 0) FROM deck_due_counts d WHERE d.deck_id = c.deck_id AND d.due_limit = " g    \
  " AND d.day < " TELV_DAY_OF(limit) ")"                                                                      \
  " + (SELECT count(*) FROM card_facts f WHERE f.deck_id = c.deck_id AND f.due_limit = " g                   \
  " AND f.due_at >= (" TELV_DAY_OF(limit) ") * 86400000 AND f.due_at <= " limit ")"
#define TELV_DECK_CARD_COUNTS                                                                              \
  "SELECT c.deck_id, c.total, c.in_review, c.mastered, c.learning, c.unreviewed"                           \
  TELV_DUE_BY("2", "?2") TELV_DUE_BY("1", "?1") " FROM deck_card_counts c WHERE c.total > 0"
inline constexpr std::string_view kDeckCardCounts = TELV_DECK_CARD_COUNTS;
inline constexpr std::string_view kOneDeckCardCounts = TELV_DECK_CARD_COUNTS " AND c.deck_id = ?3";
#undef TELV_DECK_CARD_COUNTS
#undef TELV_DUE_BY
#undef TELV_DAY_OF

// A page of one exam's finished sessions, newest start first: ?1 the exam id, ?2 the progress
// reset (only sessions started after it), ?3 a start time to list below, ?7 the row id of the
// last session of the page before, ?4 a mode, ?5 1 for starred sessions only, ?6 the limit. The
// sessions' facts are walked down their exam's index, so a page reads what it lists; each member
// is compared as it is stored, which is how json_extract gives it from the document.
inline constexpr std::string_view kHistoryPage =
    "SELECT r.data, s.name, t.name, r.id FROM session_facts f\n"
    "  JOIN rows r ON r.kind = 'sessions' AND r.id = f.id\n"
    "  LEFT JOIN subjects s ON s.id = json_extract(r.data, '$.subjectId') AND s.exam_id = ?1\n"
    "  LEFT JOIN topics t ON t.id = json_extract(r.data, '$.topicId')\n"
    "    AND t.subject_id IN (SELECT id FROM subjects WHERE exam_id = ?1)\n"
    " WHERE f.exam_id = ?1 AND f.finished = 1 AND COALESCE(f.started_at, 0) > ?2\n"
    "   AND (COALESCE(f.mode, '') <> 'guided' OR f.guided_phase = 'post')\n"
    "   AND (?3 IS NULL OR f.started_at < ?3)\n"
    "   AND (?7 IS NULL OR (f.started_at, f.id) < (SELECT c.started_at, c.id FROM session_facts c WHERE c.id = ?7))\n"
    "   AND (?4 IS NULL OR f.mode = ?4)\n"
    "   AND (?5 = 0 OR json_extract(r.data, '$.starred') = 1)\n"
    " ORDER BY f.started_at DESC, f.id DESC LIMIT ?6";

}  // namespace telv::study::indexed_sql
