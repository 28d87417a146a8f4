#pragma once
// Which merge rule each synced kind follows, and the key fields that identify one document of
// the kind. The settings document is not in the table: it merges field by field.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace telv::syncformat {

enum class MergeStrategy : std::uint8_t {
  StatusRank = 0,
  LastWriterByUpdatedAt = 1,
  FlashcardFsrs = 2,
  LedgerCounters = 3,
  LastWriterByLastShownAt = 4,
  DeletionWins = 5,
  ReadingState = 6,
  InkUnion = 7,
};

struct KindMergeRule {
  std::string_view kind;
  MergeStrategy strategy;
  std::span<const std::string_view> key_fields;
};

// The 22 rules, looked up by exact kind name.
std::span<const KindMergeRule> kind_merge_rules();

std::optional<MergeStrategy> kind_merge_strategy(std::string_view kind);
std::optional<std::span<const std::string_view>> kind_key_fields(std::string_view kind);

}  // namespace telv::syncformat
