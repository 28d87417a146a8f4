/*
 * Builds the store layer's errors and turns them into one line of diagnostic text. The factories
 * settle which codes an error carries, and describe chooses its format by those codes.
 */
#include "store/store_error.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace telv::store {

namespace {

struct KindCode {
  StoreError::Kind kind;
  std::string_view code;
};

constexpr std::array<KindCode, 5> kKindCodes{{
    {StoreError::Kind::NotADatabase, "not_a_database"},
    {StoreError::Kind::Sqlite, "sqlite"},
    {StoreError::Kind::Json, "json"},
    {StoreError::Kind::Unavailable, "unavailable"},
    {StoreError::Kind::Merge, "merge"},
}};

}  // namespace

std::string_view to_code(StoreError::Kind kind) {
  for (const auto& k : kKindCodes) {
    if (k.kind == kind) return k.code;
  }
  // Reached only by a value missing from the table.
  return "unavailable";
}

StoreError StoreError::not_a_database(std::string message) {
  return {Kind::NotADatabase, 26, 26, std::move(message)};
}

StoreError StoreError::sqlite(int extended_code, std::string message) {
  // The low byte of an extended code is SQLite's primary code: 2067 & 0xff is 19, which describe
  // prints as "sqlite (19/2067): ...".
  return {Kind::Sqlite, extended_code & 0xff, extended_code, std::move(message)};
}

StoreError StoreError::described(std::string message) { return {Kind::Sqlite, 0, 0, std::move(message)}; }

StoreError StoreError::json(std::string message) { return {Kind::Json, 0, 0, std::move(message)}; }

StoreError StoreError::unavailable() { return {Kind::Unavailable, 0, 0, {}}; }

StoreError StoreError::merge(std::string message) { return {Kind::Merge, 0, 0, std::move(message)}; }

std::string describe(const StoreError& e) {
  // Zero means no SQLite code, so described, json and merge errors print without the parentheses.
  if (e.code != 0) return fmt::format("{} ({}/{}): {}", to_code(e.kind), e.code, e.extended_code, e.message);
  if (!e.message.empty()) return fmt::format("{}: {}", to_code(e.kind), e.message);
  return std::string(to_code(e.kind));
}

}  // namespace telv::store
