#pragma once
// Names and paths inside the content store. Every exam code, user id, handout id and file name
// that comes from the backend, a bundle or the interface passes the safe-name rule before it
// becomes part of a path; a name that fails gives no path at all.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace telv::content {

// 1 to 200 bytes of ASCII letters, digits, "-", "." and "_", not starting with ".". Keeps out
// "/", "\", "." and "..", hidden files and every non-ASCII byte.
bool is_safe_path_component(std::string_view name);

// Whether a name the file system gave back is valid UTF-8 (names that are not are never touched).
bool is_utf8_name(std::string_view name);

// root/<code>/"handouts"; none unless the code is safe.
std::optional<std::filesystem::path> exam_handouts_dir(const std::filesystem::path& root, std::string_view exam_code);

// exam_handouts_dir/"docs"/<user id>; none unless the user id and the code are safe.
std::optional<std::filesystem::path> handout_docs_dir(const std::filesystem::path& root, std::string_view exam_code,
                                                      std::string_view user_id);

// The stored document "<id>.json" and its record "<id>.meta.json" of one account's handout; none
// unless the handout id is safe and does not itself end in ".json".
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> handout_doc_paths(
    const std::filesystem::path& root, std::string_view exam_code, std::string_view user_id,
    std::string_view handout_id);

// exam_handouts_dir/"img"/<name>; none unless the name is safe and does not end in ".json".
std::optional<std::filesystem::path> handout_image_path(const std::filesystem::path& root, std::string_view exam_code,
                                                        std::string_view image_name);

// root/<code>/"v<version>": one installed bundle version (no check of the code).
std::filesystem::path version_dir(const std::filesystem::path& root, std::string_view exam_code, std::int64_t version);

// The marker that makes a version directory count as installed.
inline constexpr std::string_view complete_marker = ".complete";

// "telv-asset://localhost/<exam code>/<part of stored_path after its last "/">", nothing escaped:
// the URL the interface loads an installed picture through.
std::string asset_url(std::string_view exam_code, std::string_view stored_path);

}  // namespace telv::content
