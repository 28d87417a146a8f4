#pragma once
// Everything the reader shows of one handout in one read: its place in the book, the document
// with the addresses of its pictures, its neighbours in the subject, and the annotations made on
// it on this or another device (highlights, bookmarks, text boxes, note pages and the blocks
// that carry pen notes), with the reading state. Reads only.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace telv::store {
class Connection;
}
namespace telv::content {
class ContentStore;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// The reader object of the handout with this id or subtopic id; nothing when no installed
// handout matches or its document cannot be read.
common::Result<std::optional<Json>, store::StoreError> handout_reader_data(store::Connection& conn,
                                                                           const std::string& key,
                                                                           const content::ContentStore& content,
                                                                           const std::string& user_id);

}  // namespace telv::study
