#pragma once
// The user's own pictures on disk: one sealed file per (store, file name) under the account's
// picture directory, "<dir>/<store>/<owner>/<stem>.<ext>", sealed with the account's picture key.
// Names come from synced rows, so a path is formed only from a known store and a file name that
// passes that store's test: nothing outside the picture directory can be named.
#include "common/bytes.h"
#include "common/clock.h"
#include "syncformat/blob_refs.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace telv::sync {

std::optional<syncformat::FileStore> file_store_by_name(std::string_view name);

// Nothing for a store outside the four or a file name that fails the store's test.
std::optional<std::filesystem::path> picture_file_path(const std::filesystem::path& dir, std::string_view store,
                                                       std::string_view path);

// The plain bytes; nothing when the name is refused or the file is missing or does not open.
// Blocking.
std::optional<common::Bytes> read_picture_file(const std::filesystem::path& dir, const common::Key32& key,
                                               std::string_view store, std::string_view path);

// Seals `plain` over `path` atomically, creating the directories; false on any failure. Leftovers
// of earlier writes of the same name that were killed mid-way go first. Blocking.
bool write_picture_file(const std::filesystem::path& path, const common::Key32& key, common::ByteView plain);

// Removes "<name>.<16 hex digits>.vtmp" files beside `path`: what a streamed write killed before
// its commit leaves behind.
void remove_picture_leftovers(const std::filesystem::path& path);

// Unix milliseconds of `clock`, 0 before the epoch: the local clock picture back-off runs on.
std::int64_t unix_now_ms(const common::Clock& clock = common::system_clock());

}  // namespace telv::sync
