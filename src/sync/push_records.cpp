/*
 * Turns finished wire data into push rows and does the two database reads that preparation needs.
 * Hash and size come from one canonical text; the selection step compares that hash with the row's
 * stored backend hash and holds the size against its limits. Both jobs only read, and a failing
 * read becomes their result.
 */
#include "sync/push_records.h"

#include "store/db_call.h"
#include "syncformat/canonical_json.h"

namespace telv::sync {

const std::string& PushBlob::sha() const {
  return std::visit([](const auto& b) -> const std::string& { return b.sha; }, blob);
}

void set_wire_hash_and_size(PushRow& row, const syncformat::Json& wire) {
  // One canonical text for both: it is the costliest step of preparing a row.
  const std::string text = syncformat::canonical_json_string(wire);
  row.hash = syncformat::sha256_hex(std::string_view(text));
  row.size = text.size();
}

PushRow make_push_row(std::string kind, std::string id, syncformat::Json wire, std::vector<PushBlob> blobs,
                      const std::optional<std::string>& premium_hash) {
  PushRow row;
  // Comes before wire is moved into row.data below; afterwards there would be nothing left to
  // hash.
  set_wire_hash_and_size(row, wire);
  if (kind == "handoutInk") row.base = premium_hash;
  row.kind = std::move(kind);
  row.id = std::move(id);
  row.data = std::move(wire);
  row.blobs = std::move(blobs);
  return row;
}

common::Result<syncformat::FileRefTable, store::StoreError> file_refs_table_job(store::Connection& conn) {
  auto stmt = conn.prepare("SELECT store, path, sha, size FROM premium_file_refs");
  if (!stmt) return common::fail(std::move(stmt.error()));
  syncformat::FileRefTable table;
  while (TELV_TRY(stmt->step())) {
    std::string store_name = TELV_TRY(stmt->column_text(0));
    std::string path = TELV_TRY(stmt->column_text(1));
    std::string sha = TELV_TRY(stmt->column_text(2));
    const std::int64_t size = TELV_TRY(stmt->column_int64(3));
    // A negative size is replaced before the cast, since -1 cast directly would become
    // 18,446,744,073,709,551,615.
    table[{std::move(store_name), std::move(path)}] =
        syncformat::FileRefEntry{std::move(sha), static_cast<std::uint64_t>(size < 0 ? 0 : size)};
  }
  return table;
}

common::Result<std::vector<store::RowRecord>, store::StoreError> rows_by_keys_job(
    store::Connection& conn, const std::vector<std::pair<std::string, std::string>>& keys) {
  std::vector<store::RowRecord> rows;
  for (const auto& [kind, id] : keys) {
    auto row = TELV_TRY(store::rows_get(conn, kind, id));
    // A key without a row is skipped, so three keys may give two rows and positions need not match
    // the keys.
    if (row) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace telv::sync
