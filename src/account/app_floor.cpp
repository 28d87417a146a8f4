/*
 * Learns the lowest version the backend accepts, stores it, and holds the running version against
 * it. fetch_min_app_version writes the floor as plain text without parsing it; check_app_floor
 * reads it back and leaves the comparison to floor_demands_update. If either version cannot be
 * parsed, no update is demanded, so an unreadable floor does not block the program.
 */
#include "account/app_floor.h"

#include "account/backend_client.h"
#include "common/url.h"

#include <charconv>

namespace telv::account {
namespace {

constexpr std::string_view floor_secret = "app-floor";

// The length of the Unicode white-space character at the start of `s`, 0 when there is none.
std::size_t white_space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  static constexpr std::string_view multi[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto m : multi) {
    if (s.starts_with(m)) return m.size();
  }
  // U+2000 to U+200A
  if (s.size() >= 3 && b == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A) {
    return 3;
  }
  return 0;
}

// Tries the last one, two and three bytes and accepts a piece only when it is one whole
// white-space character. For the ending C2 A0, the byte A0 alone fails, then both bytes match and
// the result is 2.
std::size_t white_space_at_end(std::string_view s) {
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (s.size() >= len && white_space_at_start(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = white_space_at_start(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_at_end(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text) {
  std::string_view core = trim_unicode(text);
  // " 1.4.0-rc1 " is trimmed first and then cut to "1.4.0"; text that starts with "-" or "+"
  // leaves nothing and is refused.
  core = core.substr(0, core.find_first_of("-+"));
  if (core.empty()) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const auto dot = core.find('.');
    const std::string_view piece = core.substr(0, dot);
    // Refuses "1..2" and ".5"; "1." fails on the second round, when nothing is left after the dot.
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A piece of digits can still exceed 64 bits; from_chars then reports an error and the whole
    // version is refused.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    numbers.push_back(value);
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return numbers;
}

std::optional<AccessState> floor_demands_update(std::string_view running, std::string_view floor) {
  auto r = parse_version_numbers(running);
  auto f = parse_version_numbers(floor);
  if (!r || !f) return std::nullopt;
  // The shorter version is padded with zeros, so "1.4" equals "1.4.0". The first differing number
  // decides, compared as a number: 1.10 is newer than 1.9 because 10 > 9.
  const std::size_t n = std::max(r->size(), f->size());
  r->resize(n, 0);
  f->resize(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if ((*r)[i] != (*f)[i]) {
      if ((*r)[i] < (*f)[i]) return AccessState::update_required(std::string(floor));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

asio::awaitable<void> fetch_min_app_version(AccountCore& core) {
  auto reply = co_await account_api_call(core, "/v1/app-config", std::nullopt);
  if (!reply || reply->status < 200 || reply->status > 299) co_return;
  // Stays empty when a 2xx reply has no "macos" string. The empty text is stored as well and, as
  // it does not parse, demands no update.
  std::string floor;
  if (reply->body.is_object()) {
    auto it = reply->body.find("min_app_version");
    if (it != reply->body.end()) floor = json_get_string(*it, "macos").value_or("");
  }
  const vault::SecretStore& secrets = *core.secrets;
  (void)co_await core.runtime.spawn_blocking(
      [&secrets, &floor] { return vault::secret_write(secrets, floor_secret, common::as_bytes(floor)); });
}

asio::awaitable<AccessState> check_app_floor(AccountCore& core, AccessState state) {
  // The other states pass through without a read of the secret, so an error or a sign-out is not
  // hidden behind an update demand.
  if (state.kind != AccessKind::ready && state.kind != AccessKind::offline) co_return state;
  const vault::SecretStore& secrets = *core.secrets;
  auto stored = co_await core.runtime.spawn_blocking([&secrets] { return vault::secret_read(secrets, floor_secret); });
  if (!stored || !*stored) co_return state;
  common::Bytes& bytes = **stored;
  const std::string floor = common::utf8_lossy(common::as_text(bytes));
  common::secure_wipe(bytes);
  if (auto demanded = floor_demands_update(core.settings.app_version, floor)) co_return *demanded;
  co_return state;
}

}  // namespace telv::account
