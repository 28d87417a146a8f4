/*
 * Reads and writes synced documents, device settings and sync counters through SQL on the caller's
 * connection. Each rows_put draws its number from the local_seq counter, which lives in the same
 * table that sync_state_set and sync_state_read use. A failing statement ends its function at once
 * with the error, and earlier statements are not undone here. A caller of rows_put therefore needs
 * a transaction if the raised counter and the written row are to stand or fall together.
 */
#include "store/store_functions.h"

#include "common/json_reader.h"
#include "store/connection.h"

#include <fmt/format.h>

namespace telv::store {

common::Result<std::optional<RowRecord>, StoreError> rows_get(Connection& conn, std::string_view kind,
                                                              std::string_view id) {
  // The reads below go by position, 0 for kind to 4 for premium_hash, so a change to this column
  // list must change them too.
  auto stmt = conn.prepare_cached("SELECT kind, id, data, local_seq, premium_hash FROM rows WHERE kind = ?1 AND id = ?2");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, kind).bind(2, id);
  auto row = stmt->step();
  if (!row) return common::fail(std::move(row.error()));
  // A missing row is a success holding an empty optional, which callers must tell apart from a
  // failure.
  if (!*row) return std::optional<RowRecord>{};

  RowRecord rec;
  auto k = stmt->column_text(0);
  if (!k) return common::fail(std::move(k.error()));
  auto i = stmt->column_text(1);
  if (!i) return common::fail(std::move(i.error()));
  auto text = stmt->column_text(2);
  if (!text) return common::fail(std::move(text.error()));
  auto seq = stmt->column_int64(3);
  if (!seq) return common::fail(std::move(seq.error()));
  // Read as optional because rows_put inserts a row without giving it a hash.
  auto hash = stmt->column_optional_text(4);
  if (!hash) return common::fail(std::move(hash.error()));
  auto data = common::read_json<nlohmann::ordered_json>(*text);
  if (!data) return common::fail(StoreError::json(std::move(data.error().message)));
  rec.data = std::move(*data);
  rec.kind = std::move(*k);
  rec.id = std::move(*i);
  rec.local_seq = *seq;
  rec.premium_hash = std::move(*hash);
  return std::optional<RowRecord>(std::move(rec));
}

common::Result<std::string, StoreError> rows_document_text(const nlohmann::ordered_json& document) {
  // The dump recurses, and a document stored deeper than the reader accepts could never be read
  // back.
  if (common::json_deeper_than(document, common::json_max_depth)) {
    return common::fail(StoreError::json(fmt::format("nested deeper than {} levels", common::json_max_depth)));
  }
  try {
    // The indent of -1 gives one line without padding, and false keeps non-ASCII characters as
    // they are instead of escaping them. The strict handler throws on invalid UTF-8 where the
    // other handlers would silently replace or drop bytes and so alter the document.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return common::fail(StoreError::json(e.what()));
  }
}

common::Result<std::int64_t, StoreError> rows_put(Connection& conn, std::string_view kind, std::string_view id,
                                                  const nlohmann::ordered_json& document) {
  // Made before any statement runs, so a document that cannot be written out fails without using
  // up a number.
  auto text = rows_document_text(document);
  if (!text) return common::fail(std::move(text.error()));
  // A finish writes hundreds of documents in one transaction: its three statements are compiled
  // once per connection, not once per document.
  auto raise = conn.prepare_cached(
      "INSERT INTO sync_state(key, value) VALUES ('local_seq', 1) "
      "ON CONFLICT(key) DO UPDATE SET value = value + 1");
  if (!raise) return common::fail(std::move(raise.error()));
  if (auto r = raise->run(); !r) return common::fail(std::move(r.error()));

  // Reads back what the statement above left: with no local_seq row the first put inserts 1 and
  // gets 1, the next raises it to 2. Putting an unchanged document again still takes a new number.
  // Outside a transaction, another connection could raise the counter between the two statements,
  // and both would then read the same number.
  auto read_seq = conn.prepare_cached("SELECT value FROM sync_state WHERE key = 'local_seq'");
  if (!read_seq) return common::fail(std::move(read_seq.error()));
  auto has_seq = read_seq->step();
  if (!has_seq) return common::fail(std::move(has_seq.error()));
  if (!*has_seq) return common::fail(StoreError::described("no local_seq row"));
  auto seq = read_seq->column_int64(0);
  if (!seq) return seq;

  auto upsert = conn.prepare_cached(
      "INSERT INTO rows(kind, id, data, local_seq) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(kind, id) DO UPDATE SET data = excluded.data, local_seq = excluded.local_seq");
  if (!upsert) return common::fail(std::move(upsert.error()));
  upsert->bind(1, kind).bind(2, id).bind(3, *text).bind(4, *seq);
  if (auto r = upsert->run(); !r) return common::fail(std::move(r.error()));
  return *seq;
}

// Leaves local_seq alone, so recording a push does not number the row as a new local change. An
// UPDATE that matches no row is no error in SQLite, so a row that does not exist is neither
// created nor reported.
common::Result<void, StoreError> rows_set_pushed_hash(Connection& conn, std::string_view kind, std::string_view id,
                                                      std::string_view hash) {
  // One push records hundreds of rows in one transaction: compiled once per connection.
  auto stmt = conn.prepare_cached(
      "UPDATE rows SET premium_hash = ?3, refused_reason = NULL, refusal_retry_at = NULL, attempts = 0 "
      "WHERE kind = ?1 AND id = ?2");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, kind).bind(2, id).bind(3, hash);
  return stmt->run();
}

common::Result<std::optional<std::string>, StoreError> device_setting_get(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare_cached("SELECT value FROM device_settings WHERE key = ?1");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return common::fail(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  auto v = stmt->column_text(0);
  if (!v) return common::fail(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

common::Result<void, StoreError> device_setting_set(Connection& conn, std::string_view key,
                                                    std::optional<std::string_view> value) {
  // Deleting a key that has no row also succeeds, so clearing a setting twice is harmless.
  if (!value) {
    auto stmt = conn.prepare("DELETE FROM device_settings WHERE key = ?1");
    if (!stmt) return common::fail(std::move(stmt.error()));
    stmt->bind(1, key);
    return stmt->run();
  }
  auto stmt = conn.prepare(
      "INSERT INTO device_settings(key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, key).bind(2, *value);
  return stmt->run();
}

// Overwrites whatever is stored, in either direction. This includes local_seq: after setting it to
// 5, the next rows_put returns 6, so lowering it would give out numbers that rows may already
// carry.
common::Result<void, StoreError> sync_state_set(Connection& conn, std::string_view key, std::int64_t value) {
  auto stmt = conn.prepare(
      "INSERT INTO sync_state(key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, key).bind(2, value);
  return stmt->run();
}

common::Result<std::int64_t, StoreError> sync_state_read(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare_cached("SELECT value FROM sync_state WHERE key = ?1");
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return common::fail(std::move(row.error()));
  // A stored 0 and a missing key look the same to the caller. For local_seq this fits rows_put,
  // whose first number is 1.
  if (!*row) return std::int64_t{0};
  return stmt->column_int64(0);
}

}  // namespace telv::store
