#pragma once
// The small checks and readers the router and the handlers share to turn members of a request
// body into typed arguments. Every reader answers nothing for what it does not accept; which
// reply that becomes is the route's decision.
#include "common/bytes.h"
#include "common/clock.h"
#include "common/random.h"
#include "common/result.h"
#include "common/slug.h"
#include "localapi/reply.h"
#include "online/body_fields.h"
#include "study/settings/active_exam.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telv::localapi {

// 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere.
bool is_uuid_text(std::string_view text);
// The same rule, used where the text is an account id that names a directory.
bool parse_uuid(std::string_view text);
using common::is_slug;

// The member `key` when it is JSON text of 1 to 64 bytes; nothing otherwise (also for a body that
// is no object).
std::optional<std::string> body_str_param(const Json& body, std::string_view key);
// The member "id" when it is UUID text.
std::optional<std::string> body_uuid_param(const Json& body);
// The member when it is a JSON boolean.
std::optional<bool> body_bool_param(const Json& body, std::string_view key);
// The member when it is a JSON integer (not a fraction, whatever its value) that fits int64.
std::optional<std::int64_t> body_int_param(const Json& body, std::string_view key);
// The member, or nothing when the body is no object or lacks it (null is returned as null).
const Json* body_member(const Json& body, std::string_view key);

// "practice", "random", "mock" or "guided", exactly.
std::optional<std::string> is_quiz_mode(std::optional<std::string_view> mode);
// "test" or "deck", exactly.
std::optional<std::string> is_library_kind(std::optional<std::string_view> kind);
// A flashcard id: 1 to 200 slug bytes. Card ids are built from deck ids plus a suffix, so they
// can be longer than the 100 bytes a deck id may have.
std::optional<std::string> flashcard_id_param(std::optional<std::string_view> id);

// The request pickers live with the online features; the router reaches them by these names.
using online::kTutorOpKeys;
using online::kTutorQuizKeys;
using online::kTutorTurnKeys;
using online::pick_body_fields;

// Today in the local time zone as "%Y-%m-%d".
std::string today_local_date(const common::Clock& clock = common::system_clock());

// The seed of a cram pass: `given` when present, else the first 16 hexadecimal digits of a new
// version-4 UUID (so the 13th is always "4").
std::string cram_seed(std::optional<std::string> given, common::RandomSource& random = common::os_random());
// The body's "seed" when it is text of 1 to 32 ASCII letters or digits.
std::optional<std::string> cram_seed_param(const Json& body);
// The body's "after" when it is text of exactly 32 digits "0"-"9" or "a"-"f".
std::optional<std::string> cram_after_param(const Json& body);

// "webp", "jpg" or "png" by the bytes' signature; nothing for anything else.
std::optional<std::string_view> sniff_image_ext(common::ByteView bytes);

// The largest picture the library accepts, in decoded bytes.
inline constexpr std::size_t kLibraryPictureMaxBytes = 3'145'728;

struct LibraryPictureRequest {
  std::string kind;  // "test" or "deck"
  std::string id;
  common::Bytes bytes;
  std::string ext;
};
// The checks of "/api/telv/library/image", in order: kind, id, base64 data, size, image type.
common::Result<LibraryPictureRequest, LocalApiReply> read_library_picture_request(const Json& body);

// Removes "accounts/<id>" under the data directory after the account was deleted. Nothing for an
// id that is not UUID text. A failure does not stop the caller; it is written to stderr.
void account_dir_path(const std::filesystem::path& data_dir, std::string_view account_id);

// The active exam's rule lives with the settings it reads.
using study::apply_active_exam_code;
using study::InstalledExamRef;

}  // namespace telv::localapi
