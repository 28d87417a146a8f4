/*
 * Builds the locations of stored content and checks the names that go into them; nothing here
 * touches the disk. The handout functions build on one another, from exam directory to user
 * directory to file pair, and each checks the component it adds, so a bad name at any level yields
 * no path at all. Version directories and asset URLs are composed directly from their arguments.
 */
#include "content/content_paths.h"

#include <string>

namespace telv::content {

// Checks encoding only: "/" and control characters pass. Empty text is valid.
bool is_utf8_name(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xe0) == 0xc0) { len = 2; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { len = 3; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text fails here, before the loop below could read past
    // it.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
      cp = (cp << 6) | (d & 0x3f);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
    // decodes to 0, below 0x80, so this overlong form is refused; ED A0 80 decodes to the
    // surrogate 0xD800 and is refused too.
    const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}


namespace {

// Counts the bare name; handout_doc_paths can append ten more characters to it.
constexpr std::size_t kMaxSafeName = 200;

bool ends_with_json(std::string_view name) { return name.ends_with(".json"); }

}  // namespace

// Refusing a leading dot rules out "." and ".." as well as hidden files, and the character set has
// no separator or colon, so an accepted name stays one component below its parent.
bool is_safe_path_component(std::string_view name) {
  if (name.empty() || name.size() > kMaxSafeName || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::filesystem::path> exam_handouts_dir(const std::filesystem::path& root, std::string_view exam_code) {
  if (!is_safe_path_component(exam_code)) return std::nullopt;
  return root / exam_code / "handouts";
}

std::optional<std::filesystem::path> handout_docs_dir(const std::filesystem::path& root, std::string_view exam_code,
                                                      std::string_view user_id) {
  if (!is_safe_path_component(user_id)) return std::nullopt;
  auto dir = exam_handouts_dir(root, exam_code);
  if (!dir) return std::nullopt;
  return *dir / "docs" / user_id;
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> handout_doc_paths(
    const std::filesystem::path& root, std::string_view exam_code, std::string_view user_id,
    std::string_view handout_id) {
  // The id comes without its extension: "h1" gives "h1.json" and "h1.meta.json", while "h1.json"
  // is refused.
  if (!is_safe_path_component(handout_id) || ends_with_json(handout_id)) return std::nullopt;
  auto dir = handout_docs_dir(root, exam_code, user_id);
  if (!dir) return std::nullopt;
  const std::string id(handout_id);
  return std::pair{*dir / (id + ".json"), *dir / (id + ".meta.json")};
}

std::optional<std::filesystem::path> handout_image_path(const std::filesystem::path& root, std::string_view exam_code,
                                                        std::string_view image_name) {
  if (!is_safe_path_component(image_name) || ends_with_json(image_name)) return std::nullopt;
  auto dir = exam_handouts_dir(root, exam_code);
  if (!dir) return std::nullopt;
  return *dir / "img" / image_name;
}

// Same "<code>/v<version>" layout as the prefix bundle_asset_path writes, so a stored asset path
// resolves under `root`; the two must change together.
std::filesystem::path version_dir(const std::filesystem::path& root, std::string_view exam_code, std::int64_t version) {
  return root / exam_code / ("v" + std::to_string(version));
}

// The version directory is dropped: "abc/v3/a.png" gives a URL ending in "abc/a.png", so the URL
// alone does not tell which version is meant.
std::string asset_url(std::string_view exam_code, std::string_view stored_path) {
  const auto slash = stored_path.rfind('/');
  const auto name = slash == std::string_view::npos ? stored_path : stored_path.substr(slash + 1);
  std::string out = "telv-asset://localhost/";
  out.append(exam_code);
  out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace telv::content
