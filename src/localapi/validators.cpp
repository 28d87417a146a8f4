/*
 * Turns untyped request bodies and loose text into checked values by rules of type, length and
 * characters. The body readers go through `body_member`, which accepts a body that is no object,
 * so a missing member and one of the wrong type give the same empty answer.
 * `read_library_picture_request` chains several of these checks and picks the error reply itself.
 * The remaining functions derive a date or a seed, recognise image bytes and delete an account's
 * directory.
 */
#include "localapi/validators.h"

#include "common/encoding.h"
#include "common/uuid.h"

#include <fmt/format.h>

#include <ctime>
#include <system_error>

namespace telv::localapi {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The pointer leads into `body`, so it is valid only while `body` lives unchanged. The type test
// must come first, because `get_ref` throws on a value that is not a string.
const std::string* body_text(const Json& body, std::string_view key) {
  const Json* v = body_member(body, key);
  return (v != nullptr && v->is_string()) ? &v->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

bool parse_uuid(std::string_view text) { return is_uuid_text(text); }

const Json* body_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> body_str_param(const Json& body, std::string_view key) {
  const std::string* t = body_text(body, key);
  // The limit counts bytes, not characters: 33 times "ñ" is 66 bytes in UTF-8 and is refused.
  if (t == nullptr || t->empty() || t->size() > 64) return std::nullopt;
  return *t;
}

std::optional<std::string> body_uuid_param(const Json& body) {
  const std::string* t = body_text(body, "id");
  if (t == nullptr || !is_uuid_text(*t)) return std::nullopt;
  return *t;
}

std::optional<bool> body_bool_param(const Json& body, std::string_view key) {
  const Json* v = body_member(body, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> body_int_param(const Json& body, std::string_view key) {
  const Json* v = body_member(body, key);
  if (v == nullptr) return std::nullopt;
  // Unsigned values go first because `is_number_integer` is true for them too, and reading
  // 9223372036854775808 as int64 would wrap to a negative number. Here it exceeds INT64_MAX and
  // gives nothing.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> is_quiz_mode(std::optional<std::string_view> mode) {
  if (!mode) return std::nullopt;
  for (std::string_view m : {"practice", "random", "mock", "guided"}) {
    if (*mode == m) return std::string(m);
  }
  return std::nullopt;
}

std::optional<std::string> is_library_kind(std::optional<std::string_view> kind) {
  if (kind && (*kind == "test" || *kind == "deck")) return std::string(*kind);
  return std::nullopt;
}

std::optional<std::string> flashcard_id_param(std::optional<std::string_view> id) {
  if (!id || id->empty() || id->size() > 200 || !is_slug(*id)) return std::nullopt;
  return std::string(*id);
}

std::string today_local_date(const common::Clock& clock) {
  const std::time_t secs = static_cast<std::time_t>(clock.now_millis() / 1000);
  std::tm tm{};
  // A time that cannot be converted gives an empty string, so callers can get a text that is no
  // date.
  if (localtime_r(&secs, &tm) == nullptr) return {};
  char buf[16];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

std::string cram_seed(std::optional<std::string> given, common::RandomSource& random) {
  if (given) return std::move(*given);
  std::string digits;
  for (char c : common::uuid_v4(random)) {
    // Dashes are skipped, so the 16 digits are the UUID's first three groups: 8 + 4 + 4.
    if (c != '-') digits += c;
    if (digits.size() == 16) break;
  }
  return digits;
}

std::optional<std::string> cram_seed_param(const Json& body) {
  const std::string* t = body_text(body, "seed");
  if (t == nullptr || t->empty() || t->size() > 32) return std::nullopt;
  for (char c : *t) {
    if (!is_ascii_alnum(c)) return std::nullopt;
  }
  return *t;
}

std::optional<std::string> cram_after_param(const Json& body) {
  const std::string* t = body_text(body, "after");
  if (t == nullptr || t->size() != 32) return std::nullopt;
  for (char c : *t) {
    // Upper-case digits are refused here, unlike in `is_hex_digit`.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return *t;
}

std::optional<std::string_view> sniff_image_ext(common::ByteView b) {
  if (b.size() >= 13 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F') {
    // RIFF is a container that other formats such as WAV share, so the form name at bytes 8 to 11
    // decides. Bytes 4 to 7 hold a length and are not compared.
    if (b[8] == 'W' && b[9] == 'E' && b[10] == 'B' && b[11] == 'P') return "webp";
    return std::nullopt;
  }
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpg";
  if (b.size() >= 9 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) return "png";
  return std::nullopt;
}

common::Result<LibraryPictureRequest, LocalApiReply> read_library_picture_request(const Json& body) {
  const std::string* kind_text = body_text(body, "kind");
  auto kind = is_library_kind(kind_text ? std::optional<std::string_view>(*kind_text) : std::nullopt);
  if (!kind) return common::fail(invalid_field_reply("kind"));
  auto id = body_str_param(body, "id");
  if (!id || !is_slug(*id)) return common::fail(invalid_field_reply("id"));
  const std::string* data = body_text(body, "data");
  if (data == nullptr) return common::fail(local_api_error(400, ApiCode::bad_image));
  auto bytes = common::base64_decode_strict(*data);
  if (!bytes) return common::fail(local_api_error(400, ApiCode::bad_image));
  // The limit applies to the decoded bytes: 3,145,728 of them arrive as 4,194,304 base64
  // characters. Data that decodes to nothing gets the same 413 as data that is too large.
  if (bytes->empty() || bytes->size() > kLibraryPictureMaxBytes) return common::fail(local_api_error(413, ApiCode::too_large));
  auto ext = sniff_image_ext(*bytes);
  if (!ext) return common::fail(local_api_error(415, ApiCode::bad_image));
  return LibraryPictureRequest{std::move(*kind), std::move(*id), std::move(*bytes), std::string(*ext)};
}

void account_dir_path(const std::filesystem::path& data_dir, std::string_view account_id) {
  // This check must stay ahead of the removal: an empty id would address the whole "accounts"
  // directory, and one with ".." or a separator could lead outside it.
  if (!parse_uuid(account_id)) return;
  std::error_code ec;
  // With `ec` passed, file system errors are reported there instead of thrown, and a directory
  // that does not exist counts as success.
  std::filesystem::remove_all(data_dir / "accounts" / std::string(account_id), ec);
  if (ec) fmt::print(stderr, "[telv-localapi] account directory not fully removed: {}\n", ec.message());
}

}  // namespace telv::localapi
