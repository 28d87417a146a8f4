#pragma once
// What the push steps hand each other: a local row prepared for the backend, and the blobs its
// wire form names (long texts cut out of it, files it refers to), with the two database jobs of
// preparation.
#include "store/connection.h"
#include "store/store_functions.h"
#include "syncformat/blob_refs.h"
#include "syncformat/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace telv::sync {

struct TextBlob {
  std::string sha;
  std::string body;
};
using FileBlob = syncformat::FileBlob;

struct PushBlob {
  std::variant<TextBlob, FileBlob> blob;
  const std::string& sha() const;
};

struct PushRow {
  std::string kind;
  std::string id;
  syncformat::Json data;        // the wire form
  std::vector<PushBlob> blobs;  // in order of discovery, no sha twice
  std::string hash;             // wire_hash(data)
  std::optional<std::string> base;  // the backend hash the change builds on (handoutInk only)
  std::uint64_t size = 0;       // wire_size(data)
};

// The row's hash and size from the canonical text of `wire`, computed once.
void set_wire_hash_and_size(PushRow& row, const syncformat::Json& wire);

// A push row over finished wire data: hash and size from its canonical text, and a base only for
// `handoutInk` rows the backend already holds.
PushRow make_push_row(std::string kind, std::string id, syncformat::Json wire, std::vector<PushBlob> blobs,
                      const std::optional<std::string>& premium_hash);

// "SELECT store, path, sha, size FROM premium_file_refs": every file reference (a size below 0 as 0).
common::Result<syncformat::FileRefTable, store::StoreError> file_refs_table_job(store::Connection& conn);

// The rows of the given keys that exist, in key order; the first failing read fails the job.
common::Result<std::vector<store::RowRecord>, store::StoreError> rows_by_keys_job(
    store::Connection& conn, const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace telv::sync
