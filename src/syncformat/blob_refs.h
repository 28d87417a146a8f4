#pragma once
// Which local files a synced document names, and which file names may travel as blobs. A file
// name is "<owner>/<stem>.<ext>": the owner is the document's own id or its deck's id, so a
// picture can be found from the document alone.
#include "common/bytes.h"
#include "syncformat/json.h"

#include <cstdint>
#include <map>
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

// ---- blob references: a file or long text carried apart from its row, named by its SHA-256 ----

// The most distinct blobs one row may name; past it, new file names stay out of the wire copy.
inline constexpr std::size_t max_row_blobs = 256;

// {"$blob": sha}.
Json blob_ref(std::string_view sha);
// The id of an object whose only member is "$blob" holding 64 lower-case hex digits; anything
// else is ordinary data.
std::optional<std::string> blob_ref_id(const Json& value);

// The file-name test of a store: images and PDF for "attachment", images for the others.
bool is_category_file_name(FileStore store, std::string_view name);

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(common::ByteView bytes);
std::string sha256_hex(std::string_view text);
// The hash and byte length of a document's canonical text: what the backend compares and caps.
std::string wire_hash(const Json& data);
std::uint64_t wire_size(const Json& data);

// The content type an upload declares, from the extension after the last "." (any case);
// anything unknown is "image/jpeg".
std::string mime_for_name(std::string_view name);

// What this device knows of its local files: (store name, file name) -> blob id and size.
struct FileRefEntry {
  std::string sha;
  std::uint64_t size = 0;
};
using FileRefTable = std::map<std::pair<std::string, std::string>, FileRefEntry, std::less<>>;

// One file a pushed row names, recorded the first time the row meets its blob.
struct FileBlob {
  std::string path;
  std::string sha;
  std::uint64_t size = 0;
  FileStore store = FileStore::quiz;
};

// Adds "_files" to `wire` (the wire copy of `stored`) for the files `stored` names that the table
// knows. `row_shas` holds the blob ids the row already refers to (its text blobs) and gains each
// new one; a name whose blob is new once the row has max_row_blobs blobs is left out. Returns
// the file blobs first met here, in order.
std::vector<FileBlob> add_wire_files(std::string_view kind, const Json& stored, Json& wire, const FileRefTable& table,
                                     std::vector<std::string>& row_shas);

// The settings row's avatar on the wire: a blob id under "avatarSha" becomes its blob_ref, in
// place. False (nothing changed) when "avatarSha" is missing or no blob id.
bool wire_avatar(Json& settings_row);

// The files a pulled row's "_files" names that this kind may own: (file name, blob id) of each
// member that is a blob_ref under a valid name of the row's store beginning "<owner>/".
std::vector<std::pair<std::string, std::string>> pulled_row_files(std::string_view kind, const Json& data);

// The pull-side reverse of externalising, over one object's members: "_files" dropped, a
// blob_ref replaced by its text from `texts` (null when unknown), or by its bare id for
// "avatarSha" when `is_settings_row`. Nested values are copied as they are.
Json inline_row_blobs(const Json& members, bool is_settings_row, const std::map<std::string, std::string, std::less<>>& texts);

}  // namespace telv::syncformat
