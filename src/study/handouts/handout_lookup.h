#pragma once
// What the handout operations share: the installed handout behind an id, the live user documents
// of one handout, the blocks of a handout document, and the text anchor of a range in a block.
#include "common/result.h"
#include "store/store_error.h"
#include "study/handouts/exam_choice.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::store {
class Connection;
class Statement;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

struct ResolvedHandout {
  HandoutOutlineEntry entry;
  std::string exam_id;
  std::string exam_code;
  std::int64_t bundle_version = 0;
};

// The active handout of an installed exam with this id (or, failing that, of this subtopic id),
// placed in its exam's outline. Only the outline's failure is an error; anything else that keeps
// the handout from being found is nothing.
common::Result<std::optional<ResolvedHandout>, store::StoreError> handout_resolve(store::Connection& conn,
                                                                                  const std::string& id);

// The live documents of `kind` whose handoutId is the handout, in the statement's order; texts
// that do not parse to an object are skipped.
common::Result<std::vector<Json>, store::StoreError> handout_rows_of_kind(store::Connection& conn,
                                                                          std::string_view kind,
                                                                          const std::string& handout_id);

// Steps `st` to its end and keeps the documents of its first column that read as objects
// (through the bounded reader of outside JSON); other texts are skipped.
common::Result<std::vector<Json>, store::StoreError> json_objects_of(store::Statement& st);

// The elements of the document's "blocks" array; none when there is no such array.
const Json* document_blocks(const Json& document);
// The first block whose id (json_id_str) equals `id`.
const Json* find_block_by_id(const Json* blocks, std::string_view id);
// The value's "id" when it is text, else "".
std::string json_id_str(const Json& value);

// Compact JSON in stored key order with canonical string escapes.
std::string json_text(const Json& value);

// The anchor {"blockId", "blockHash", "path", "start", "end", "quote", "prefix", "suffix"} of the
// UTF-16 range [start, end) of the block's text unit `path`, clamped to the unit; nothing when
// the block is no object, the path names no unit, or the clamped range is empty.
std::optional<Json> handout_block_text(const Json& block, std::string_view path, std::int64_t start, std::int64_t end);

}  // namespace telv::study
