#pragma once
// Which local files a synced document names, and which file names may travel as blobs. A file
// name is "<owner>/<stem>.<ext>": the owner is the document's own id or its deck's id, so a
// picture can be found from the document alone.
#include "syncformat/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::syncformat {

// Where a local file belongs; the number travels in pushed blobs, the name is the store's
// directory and the first segment of its "telv-blob" URL.
enum class FileStore : std::uint8_t { quiz = 0, deck = 1, avatar = 2, attachment = 3 };
std::string_view file_store_name(FileStore store);

// "^[A-Za-z0-9_-]{1,100}/[A-Za-z0-9_-]{1,80}\.(?:webp|jpe?g|png|gif|heic)$"
bool is_externalisable_file_name(std::string_view name);

// The store of a kind that owns files and the document's owner member ("id", or "deckId" for
// cards); null when the member is absent. Nothing for kinds without files.
std::optional<std::pair<FileStore, Json>> row_file_owner(std::string_view kind, const Json& data);

struct RowFileRefs {
  FileStore store;
  std::vector<std::string> names;  // ascending byte order, each once
};

// The file names the top-level text members of `data` mention, found as "<owner>/<stem>.<ext>"
// anywhere inside the text. Nothing for a kind without files, an owner id that is not 1 to 100
// letters, digits, "-" or "_", or when no name is found.
std::optional<RowFileRefs> row_file_refs(std::string_view kind, const Json& data);

}  // namespace telv::syncformat
