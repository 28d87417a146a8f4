#pragma once
// The closed, ordered list of the 23 document kinds of `rows` that take part in sync, the kinds
// versions that record which kinds joined sync later, and the row keys that name one row.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::syncformat {

// Position in this list is the kind's index, by which the sync engine orders rows.
inline constexpr std::array<std::string_view, 23> SyncKind = {
    "userSettings",        "dailyActivityLedger",  "bookmarks",          "curriculumProgress",
    "guidedPathState",     "libraryFolders",       "aiQuizzes",          "sessions",
    "sessionAnswers",      "flashcardDecks",       "flashcards",         "tutorConversations",
    "tutorMessages",       "tutorAttachments",     "tutorAttachmentPages", "tutorAttachmentFigures",
    "aiQuizScratch",       "subjectTopicFilters",  "guidedQuizSeen",     "inProgressSession",
    "handoutMarks",        "handoutReading",       "handoutInk",
};

// The kinds that joined sync after the first, each with the kinds version that added them.
struct KindsVersionEntry {
  std::uint32_t version;
  std::vector<std::string_view> kinds;
};
const std::vector<KindsVersionEntry>& kinds_version_table();

// The highest kinds version; a device records it once it has caught up with every kind.
inline constexpr std::uint32_t current_kinds_version = 5;

// The kind's position in SyncKind, compared byte for byte; nothing for any other name.
std::optional<std::size_t> sync_kind_index(std::string_view name) noexcept;

// Every kind of a kinds version above `version`, in table order.
std::vector<std::string_view> kinds_added_since(std::uint32_t version);

// One row by (kind, id).
struct RowKey {
  std::string kind;
  std::string id;
  friend bool operator==(const RowKey&, const RowKey&) = default;
};

// Removes, in place, every key whose kind is not a SyncKind name; the rest keep their order.
void retain_synced_keys(std::vector<RowKey>& keys);

// Sorts stably by the kind's SyncKind index (ids are not compared). Unsynced kinds sort last;
// callers remove them first with retain_synced_keys.
void sort_keys_by_kind(std::vector<RowKey>& keys);

}  // namespace telv::syncformat
