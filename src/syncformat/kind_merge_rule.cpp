/*
 * Holds a constant table that maps a kind name to its merge strategy and key fields, with lookups
 * over it. A lookup scans the table for an exact name and returns a part of the row found, or
 * nothing for an unknown kind. Merging uses the strategy to pick a function, and the ledger merge
 * uses the key fields to build row keys. The table is never changed at run time, so the views
 * handed out stay valid.
 */
#include "syncformat/kind_merge_rule.h"

#include <array>

namespace telv::syncformat {
namespace {

using S = MergeStrategy;
// The rules hold only spans of these arrays, so the arrays need static storage. Order counts:
// ledger row keys join the fields in the order given here, and another order would change the
// keys.
constexpr std::string_view k_ledger[] = {"date", "deviceId", "epoch"};
constexpr std::string_view k_question[] = {"questionId"};
constexpr std::string_view k_topic[] = {"topicId"};
constexpr std::string_view k_exam[] = {"examId"};
constexpr std::string_view k_id[] = {"id"};
constexpr std::string_view k_scratch[] = {"quizId", "questionIndex"};
constexpr std::string_view k_filters[] = {"mode", "subjectId"};
constexpr std::string_view k_seen[] = {"topicId", "questionId"};
constexpr std::string_view k_session[] = {"sessionId"};
constexpr std::string_view k_handout[] = {"handoutId"};
constexpr std::string_view k_ink[] = {"handoutId", "surfaceId"};

// The size is written out and must grow with each added rule. Too many rows do not compile, but
// too few would leave blank rules at the end.
constexpr std::array<KindMergeRule, 22> rules = {{
    {"dailyActivityLedger", S::LedgerCounters, k_ledger},
    {"bookmarks", S::LastWriterByUpdatedAt, k_question},
    {"curriculumProgress", S::LastWriterByUpdatedAt, k_topic},
    {"guidedPathState", S::LastWriterByUpdatedAt, k_exam},
    {"libraryFolders", S::LastWriterByUpdatedAt, k_id},
    {"aiQuizzes", S::LastWriterByUpdatedAt, k_id},
    {"sessions", S::LastWriterByUpdatedAt, k_id},
    {"sessionAnswers", S::LastWriterByUpdatedAt, k_id},
    {"flashcardDecks", S::LastWriterByUpdatedAt, k_id},
    {"flashcards", S::FlashcardFsrs, k_id},
    {"tutorConversations", S::LastWriterByUpdatedAt, k_id},
    {"tutorMessages", S::StatusRank, k_id},
    {"tutorAttachments", S::StatusRank, k_id},
    {"tutorAttachmentPages", S::StatusRank, k_id},
    {"tutorAttachmentFigures", S::StatusRank, k_id},
    {"aiQuizScratch", S::LastWriterByUpdatedAt, k_scratch},
    {"subjectTopicFilters", S::LastWriterByUpdatedAt, k_filters},
    {"guidedQuizSeen", S::LastWriterByLastShownAt, k_seen},
    {"inProgressSession", S::DeletionWins, k_session},
    {"handoutMarks", S::DeletionWins, k_id},
    {"handoutReading", S::ReadingState, k_handout},
    {"handoutInk", S::InkUnion, k_ink},
}};

// Names are compared byte by byte, so case matters, and the first match is returned. The pointer
// refers into the static table.
const KindMergeRule* find_rule(std::string_view kind) {
  for (const auto& r : rules) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

}  // namespace

std::span<const KindMergeRule> kind_merge_rules() { return rules; }

// Nothing for an unknown kind, which merge_row_by_strategy takes as a reason to keep the current
// document.
std::optional<MergeStrategy> kind_merge_strategy(std::string_view kind) {
  const auto* r = find_rule(kind);
  return r ? std::optional(r->strategy) : std::nullopt;
}

// An empty optional means an unknown kind; merge_ledger_rows then falls back to its own list of
// fields.
std::optional<std::span<const std::string_view>> kind_key_fields(std::string_view kind) {
  const auto* r = find_rule(kind);
  return r ? std::optional(r->key_fields) : std::nullopt;
}

}  // namespace telv::syncformat
