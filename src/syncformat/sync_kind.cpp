/*
 * Looks kinds up by a linear scan of SyncKind, and builds on that lookup to filter and order row
 * keys, while a separate table tells which kinds joined at which version.
 */
#include "syncformat/sync_kind.h"

#include <algorithm>

namespace telv::syncformat {

const std::vector<KindsVersionEntry>& kinds_version_table() {
  static const std::vector<KindsVersionEntry> table = {
      {2, {"aiQuizScratch", "subjectTopicFilters", "guidedQuizSeen"}},
      {3, {"inProgressSession"}},
      {4, {"handoutMarks", "handoutReading"}},
      {5, {"handoutInk"}},
  };
  return table;
}

std::optional<std::size_t> sync_kind_index(std::string_view name) noexcept {
  for (std::size_t i = 0; i < SyncKind.size(); ++i) {
    if (SyncKind[i].size() == name.size() && SyncKind[i] == name) return i;
  }
  return std::nullopt;
}

std::vector<std::string_view> kinds_added_since(std::uint32_t version) {
  std::vector<std::string_view> out;
  for (const auto& entry : kinds_version_table()) {
    // Strictly above, so 3 gives handoutMarks, handoutReading and handoutInk, and 5 gives nothing.
    if (entry.version > version) out.insert(out.end(), entry.kinds.begin(), entry.kinds.end());
  }
  return out;
}

void retain_synced_keys(std::vector<RowKey>& keys) {
  std::erase_if(keys, [](const RowKey& k) { return !sync_kind_index(k.kind).has_value(); });
}

void sort_keys_by_kind(std::vector<RowKey>& keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const RowKey& a, const RowKey& b) {
    // An unknown kind gets 23, one past the last index, which keeps the comparison a valid
    // ordering.
    return sync_kind_index(a.kind).value_or(SyncKind.size()) < sync_kind_index(b.kind).value_or(SyncKind.size());
  });
}

}  // namespace telv::syncformat
