#pragma once
// Values derived from the exam tree and question bank (an exam's outline, its active questions),
// kept with the connection that built them and used again for as long as the content's version
// reads the same. Every write to those tables gives the version a new value in the writer's own
// transaction (store/schema.cpp), so a reader inside one snapshot sees a kept value exactly when
// it was built from that snapshot's content. A file without the version builds every time.
#include "common/result.h"
#include "store/connection.h"
#include "store/store_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace telv::store {

struct ConnectionMemos {
  struct Entry {
    std::int64_t version = 0;
    std::shared_ptr<const void> value;
  };
  std::unordered_map<std::string, Entry> entries;
  // State a reader keeps up to date itself from one job to the next, by a key naming one kind of
  // state (the kept groups' walk, study/results/analytics_answers.cpp).
  std::unordered_map<std::string, std::shared_ptr<void>> kept;
};

// The content's version as the connection's snapshot holds it; none where the file has none.
std::optional<std::int64_t> content_version(Connection& conn);

// The version of the facts kept of one kind of document ("sessions", "ledger"), given a new random
// value by every change to them, as the content's is; none where the file has none.
std::optional<std::int64_t> facts_version(Connection& conn, std::string_view kind);

// The value kept under `key` for `version`, or the one `build` (a callable returning
// Result<T, StoreError>) makes and leaves there; built every time without a version. A key names
// one kind of value only.
template <class T, class Build>
common::Result<std::shared_ptr<const T>, StoreError> versioned_memo(Connection& conn, const std::string& key,
                                                                    std::optional<std::int64_t> version,
                                                                    Build&& build) {
  auto& entries = conn.memos().entries;
  if (version) {
    const auto it = entries.find(key);
    if (it != entries.end() && it->second.version == *version) {
      return std::static_pointer_cast<const T>(it->second.value);
    }
  }
  auto built = build();
  if (!built) return common::fail(std::move(built.error()));
  auto value = std::make_shared<const T>(std::move(*built));
  if (version) entries.insert_or_assign(key, ConnectionMemos::Entry{*version, value});
  return value;
}

// The value kept under `key` for the current content (see versioned_memo).
template <class T, class Build>
common::Result<std::shared_ptr<const T>, StoreError> content_memo(Connection& conn, const std::string& key,
                                                                  Build&& build) {
  return versioned_memo<T>(conn, key, content_version(conn), std::forward<Build>(build));
}

}  // namespace telv::store
