/*
 * Finds a newer release, streams its package into a file beside the program, checks the signature
 * and swaps the file in. A caller goes through Updater::build, check, StagedProgram::create,
 * download, verify and commit, then restart_program; commit does not ask for the verdict of
 * verify, so the caller has to keep this order. Pieces from the network pass through
 * StagedProgram::append, which feeds both the file and a running BLAKE2b hash, and verify takes
 * that hash from message(). Expected failures come back as text in a Result, and dropping a
 * StagedProgram before its commit removes the staged file.
 */
#include "platform/updater.h"

#include "common/bytes.h"
#include "common/encoding.h"
#include "common/json_reader.h"

#include <sodium.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>

namespace telv::platform {
namespace {

using common::fail;
using json = nlohmann::ordered_json;

// Reads errno, so it must run right after the failed call, before another system call can
// overwrite the reason.
std::string update_errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// An empty string is not a number here, so an empty version part such as the middle of "1..3" is
// refused.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Tests the characters by range, independent of the locale. An empty part fails, which makes
// "1.0.0-a..b" and a bare trailing "+" invalid.
bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> numeric_part(std::string_view s) {
  // "0" passes while "01" does not, so each number has one accepted spelling.
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value above 64 bits sets r.ec, so it is refused and does not wrap around.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives one part more than there are separators, empty parts included: "a..b" gives "a", "" and
// "b", and an empty text gives one empty part. The parts are views into the caller's text and must
// not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    // On the last part `at` is npos, and substr(0, npos) has just taken the whole rest.
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// The lines of a small text file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> text_lines(std::string_view text) {
  // The callers check for an exact number of lines. Empty lines at the end are dropped, so a final
  // line end does not count, while an empty line in the middle still does.
  std::vector<std::string_view> lines;
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A missing member and one of another JSON type look the same to the caller. The text is copied
// out, so it stays valid when the JSON value is moved away later.
std::optional<std::string> text_member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Where to fetch a package and the base64 signature file that goes with it. Both come from the
// manifest and are unverified at this point.
struct PackageLocation {
  std::string url;
  std::string signature;
};

// Looks first under "platforms" for this build's key, then at the manifest's own top level. A
// manifest that has "platforms" but no entry for this build still reaches the top-level pair.
common::Result<PackageLocation, std::string> package_location(const json& manifest) {
  const auto located = [](const json& entry) -> std::optional<PackageLocation> {
    auto url = text_member(entry, "url");
    auto signature = text_member(entry, "signature");
    if (!url || !signature) return std::nullopt;
    return PackageLocation{std::move(*url), std::move(*signature)};
  };
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return fail(std::string("the manifest's \"platforms\" is not an object"));
    if (const auto entry = platforms->find(std::string(update_platform_key())); entry != platforms->end()) {
      if (entry->is_object()) {
        if (auto l = located(*entry)) return std::move(*l);
      }
      // An entry for this build that lacks either text ends the search with an error. Falling
      // through to the top level could pick a package meant for something else.
      return fail("the manifest's entry for " + std::string(update_platform_key()) + " has no text \"url\" and \"signature\"");
    }
  }
  if (auto l = located(manifest)) return std::move(*l);
  return fail("the manifest offers no package for " + std::string(update_platform_key()));
}

// The announced body length, when the server sent one that reads as a number.
std::optional<std::uint64_t> content_length(const std::vector<common::HttpHeader>& headers) {
  for (const auto& h : headers) {
    // The length is compared first because strncasecmp looks at 14 characters only: without it a
    // longer name that begins with "content-length" would match too. Header names are
    // case-insensitive in HTTP.
    if (h.name.size() != 14 || strncasecmp(h.name.c_str(), "content-length", 14) != 0) continue;
    std::uint64_t v = 0;
    const auto r = std::from_chars(h.value.data(), h.value.data() + h.value.size(), v);
    // The whole value must be digits: "1024" gives 1024, while "1024, 1024" stops at the comma and
    // gives nothing. The number goes to the progress callback, so an unreadable one does not fail
    // the download.
    if (r.ec == std::errc() && r.ptr == h.value.data() + h.value.size()) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

bool is_https(std::string_view url) {
  return url.size() > 8 && strncasecmp(url.data(), "https://", 8) == 0 && common::is_valid_http_url(url);
}

std::string http_failure(std::string_view what, common::HttpError e) {
  return std::string(what) + ": " + std::string(common::to_code(e));
}

// The signature file's second line: algorithm, key id and signature.
struct SignatureLine {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
};

}  // namespace

std::string_view update_platform_key() {
#if defined(__aarch64__)
  // Chosen at compile time: an aarch64 build looks for "linux-aarch64", any other build for
  // "linux-x86_64". The text must equal the manifest's key exactly.
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

// Cuts the text from the outside in: build metadata at the first "+", then the pre-release at the
// first "-", then the three numbers. "1.2.3-rc.1+b-7" gives 1, 2, 3 and the pre-release parts "rc"
// and "1". A leading "v", a missing number or a fourth one gives nothing.
std::optional<SemVer> parse_semver(std::string_view text) {
  // The "+" has to be handled before the "-", because build metadata may contain a hyphen: in
  // "1.2.3+a-b" the hyphen starts no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (const auto part : split(build, '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view core = text;
  std::string_view pre;
  // The first hyphen is the right cut, as the core holds digits and dots only. Later hyphens
  // belong to the pre-release, as in "1.0.0-x-y".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    // An empty `pre` further down means a release, so "1.2.3-" has to be refused here or it would
    // pass as 1.2.3.
    if (pre.empty()) return std::nullopt;
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  SemVer v;
  const auto major = numeric_part(numbers[0]);
  const auto minor = numeric_part(numbers[1]);
  const auto patch = numeric_part(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (const auto part : split(pre, '.')) {
      if (!is_identifier(part)) return std::nullopt;
      // The ban on leading zeros applies to all-digit parts: "01" is refused, "0" and "0a" are
      // accepted. compare_semver relies on it when it orders numbers by their length.
      if (is_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
      v.pre.emplace_back(part);
    }
  }
  return v;
}

// Compares the three numbers, then the pre-release parts from left to right. So 1.0.0-alpha <
// 1.0.0-alpha.1 < 1.0.0-alpha.beta < 1.0.0. Build metadata is already gone, so versions that
// differ only there are equal and do not count as an update.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A pre-release orders before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    // Pre-release numbers are kept as text and have no 64-bit limit. Parsing them into an integer
    // here would bring back an overflow case.
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Equal-length digit strings order as their text; a shorter one is smaller.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // Reached with equal lengths: "9" against "10" was settled by length above, while "10"
      // against "12" is settled here by text.
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric part orders before one with letters or hyphens, so 1.0.0-1 is lower than
      // 1.0.0-alpha.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared parts are equal, so the version with more parts is the higher: "rc.1" comes after
  // "rc".
  return a.pre.size() <=> b.pre.size();
}

// Two layers of base64 come off: the setting decodes to the key file's text, and that file's
// second line decodes to the raw key.
common::Result<MinisignKey, std::string> decode_minisign_public_key(std::string_view base64_text) {
  const auto file = common::base64_decode_strict(base64_text);
  if (!file) return fail(std::string("the update public key is not base64"));
  const auto lines = text_lines(common::as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
    return fail(std::string("the update public key is not a minisign public key file"));
  }
  const auto raw = common::base64_decode_strict(lines[1]);
  // The 42 bytes are 2 of algorithm tag, 8 of key id and 32 of Ed25519 key. The key's tag is "Ed"
  // for both signature forms; the "ED" of the hashed form appears in signatures.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail(std::string("the update public key is not an Ed25519 minisign key"));
  }
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

// The message is hashed without a key and at the full 64 bytes, the same settings StagedProgram
// uses piece by piece. The two must stay alike, or one package would verify by one route and fail
// by the other.
std::array<std::uint8_t, 64> minisign_blake2b(std::string_view message) {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  static_assert(crypto_generichash_BYTES_MAX == 64);
  if (sodium_init() < 0) return digest;
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  return digest;
}

// Works in two stages: the first signature covers the message, the second covers that signature
// plus the trusted comment. The comment is returned after both have passed, so a caller can rely
// on its text. The untrusted comment on the first line is checked for its prefix and otherwise
// ignored.
common::Result<std::string, std::string> verify_minisign_message(const MinisignMessage& message,
                                                                 std::string_view signature_file,
                                                                 const MinisignKey& key) {
  if (sodium_init() < 0) return fail(std::string("libsodium cannot start"));
  const auto lines = text_lines(signature_file);
  // The prefix includes the space after the colon. The signed comment starts right behind it, so a
  // different cut would change the bytes checked below and break the second signature.
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix)) {
    return fail(std::string("the signature is not a minisign signature file"));
  }
  const auto line = common::base64_decode_strict(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74. The exact size check is what
  // allows the fixed offsets 0, 2 and 10 below.
  if (!line || line->size() != 2 + 8 + crypto_sign_BYTES) {
    return fail(std::string("the signature line is not 74 bytes of base64"));
  }
  SignatureLine sig;
  std::copy_n(line->begin(), 2, sig.algorithm.begin());
  std::copy_n(line->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(line->begin() + 10, crypto_sign_BYTES, sig.signature.begin());
  // The key id merely gives a clearer error for a package signed with a different key. It proves
  // nothing by itself; the signature checks below decide.
  if (sig.key_id != key.key_id) return fail(std::string("the package was signed with another key"));

  const bool hashed = sig.algorithm[0] == 'E' && sig.algorithm[1] == 'D';
  const bool legacy = sig.algorithm[0] == 'E' && sig.algorithm[1] == 'd';
  if (!hashed && !legacy) return fail(std::string("the signature's algorithm is not Ed or ED"));
  // Starts as a failure; libsodium reports a good signature with 0.
  int verified = -1;
  if (hashed) {
    // In the hashed form the 64 digest bytes are themselves the signed message, so the package
    // need not be read again.
    verified = crypto_sign_verify_detached(sig.signature.data(), message.blake2b.data(), message.blake2b.size(),
                                           key.key.data());
  } else {
    if (!message.whole) return fail(std::string("the legacy signature needs the whole package"));
    // `whole` is called in this branch alone, so a staged file is mapped into memory just for a
    // legacy signature.
    const auto whole = message.whole();
    if (!whole) return fail(whole.error());
    verified = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(whole->data()),
                                           whole->size(), key.key.data());
  }
  if (verified != 0) return fail(std::string("the package's signature does not verify"));

  // The trusted comment is signed together with the signature, so it cannot be swapped.
  const auto global = common::base64_decode_strict(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return fail(std::string("the global signature is not 64 bytes of base64"));
  }
  const std::string_view comment = lines[2].substr(trusted_prefix.size());
  // Rebuilds the signed bytes: the 64 raw signature bytes, without algorithm or key id, directly
  // followed by the comment. The length is passed explicitly because the signature may contain
  // zero bytes.
  std::string signed_text(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_text.append(comment);
  if (crypto_sign_verify_detached(global->data(), reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), key.key.data()) != 0) {
    return fail(std::string("the trusted comment's signature does not verify"));
  }
  return std::string(comment);
}

common::Result<void, std::string> verify_minisign(std::string_view message, std::string_view signature_file,
                                                  const MinisignKey& key) {
  MinisignMessage m;
  m.blake2b = minisign_blake2b(message);
  // The lambda holds a view, not a copy. That is enough because `m` does not outlive this call,
  // during which the caller keeps the message alive.
  m.whole = [message]() -> common::Result<std::string_view, std::string> { return message; };
  auto comment = verify_minisign_message(m, signature_file, key);
  if (!comment) return fail(std::move(comment.error()));
  return {};
}

// For "timestamp:1", "file:app" and "version:1.2.3" separated by tabs it gives "1.2.3". The field
// name must start its part, so "version:" inside a file name is not taken. The value is not parsed
// here.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view field = "version:";
  std::optional<std::string> found;
  for (const auto part : split(trusted_comment, '\t')) {
    if (!part.starts_with(field)) continue;
    // With two version fields there is no telling which one was meant, so neither is used.
    if (found) return std::nullopt;
    found = std::string(part.substr(field.size()));
  }
  return found;
}

// The staged file: its descriptor, the running hash, and a read-only mapping made on demand for
// the legacy signature form.
struct StagedProgram::Impl {
  std::filesystem::path program;
  std::filesystem::path tmp;
  // -1 means there is no open file: before `create` opens it, and again once `commit` has closed
  // it.
  int fd = -1;
  mode_t mode = 0;
  std::uint64_t size = 0;
  crypto_generichash_state hash{};
  // Mutable because message() is const, yet its `whole` function fills the mapping on first use
  // and keeps it for later calls.
  mutable void* mapped = nullptr;
  mutable std::size_t mapped_size = 0;
  // Tells the destructor to leave the ".vtmp" path alone. It is set after a successful rename, and
  // also when the file could not be opened.
  bool committed = false;

  // Runs on every way out, so an early return from a failed download or check needs no cleanup of
  // its own.
  ~Impl() {
    if (mapped != nullptr) ::munmap(mapped, mapped_size);
    if (fd >= 0) ::close(fd);
    if (!committed) ::unlink(tmp.c_str());
  }
};

StagedProgram::StagedProgram(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StagedProgram::StagedProgram(StagedProgram&&) noexcept = default;
StagedProgram::~StagedProgram() = default;

// The file stays in the program's own directory, because rename replaces a file atomically only
// within one file system.
std::filesystem::path staged_program_path(const std::filesystem::path& program) {
  return program.string() + ".vtmp";
}

// Silent when there is nothing to remove. The empty path is the answer of running_program_path on
// failure; without the test this would unlink ".vtmp" in the working directory.
void remove_stale_staged_program(const std::filesystem::path& program) {
  if (program.empty()) return;
  const auto tmp = staged_program_path(program);
  if (::unlink(tmp.c_str()) == 0) {
    std::fprintf(stderr, "[telv-update] removed %s, left by an installation that did not finish\n", tmp.c_str());
  }
}

common::Result<StagedProgram, std::string> StagedProgram::create(const std::filesystem::path& program) {
  if (sodium_init() < 0) return fail(std::string("libsodium cannot start"));
  struct stat st{};
  if (::stat(program.c_str(), &st) != 0) return fail(update_errno_text("cannot read the program file " + program.string()));
  // The rename in `commit` depends on the directory's permissions, not on the file's. This check
  // makes a program file the user may not write fail before a download begins.
  if (::access(program.c_str(), W_OK) != 0) return fail(update_errno_text("cannot write the program file " + program.string()));
  auto impl = std::make_unique<Impl>();
  impl->program = program;
  impl->tmp = staged_program_path(program);
  // Keeps the permission bits and drops the file type: 0100755 becomes 0755.
  impl->mode = st.st_mode & 07777;
  // O_RDWR because the legacy form maps the file for reading. O_TRUNC clears what an earlier run
  // left, which would otherwise remain behind a shorter package. O_NOFOLLOW makes the open fail on
  // a symlink at this name, so the write cannot land in the link's target.
  impl->fd = ::open(impl->tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, impl->mode);
  if (impl->fd < 0) {
    impl->committed = true;  // nothing of ours to remove
    return fail(update_errno_text("cannot create " + impl->tmp.string()));
  }
  crypto_generichash_init(&impl->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return StagedProgram(std::move(impl));
}

// Hash and size count the piece before it is written. After a failed write they no longer match
// the file, so the object should be dropped, not appended to again.
common::Result<void, std::string> StagedProgram::append(std::string_view piece) {
  crypto_generichash_update(&impl_->hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  impl_->size += piece.size();
  // write may take less than it was given, so the loop goes on with the rest; a signal before the
  // first byte just repeats the call.
  while (!piece.empty()) {
    const ssize_t n = ::write(impl_->fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(update_errno_text("cannot write " + impl_->tmp.string()));
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::uint64_t StagedProgram::size() const { return impl_->size; }

MinisignMessage StagedProgram::message() const {
  MinisignMessage m;
  // Finalising uses up a hash state, so it is done on a copy. The running hash stays intact, and
  // message() can be called again, also after further appends.
  crypto_generichash_state copy = impl_->hash;
  crypto_generichash_final(&copy, m.blake2b.data(), m.blake2b.size());
  // The lambda keeps the Impl's address, which does not change when the StagedProgram is moved.
  // The message must not outlive that Impl, and a first mapping needs the descriptor that `commit`
  // closes.
  const Impl* impl = impl_.get();
  m.whole = [impl]() -> common::Result<std::string_view, std::string> {
    // mmap refuses a length of zero, so an empty file is answered without it.
    if (impl->size == 0) return std::string_view();
    // The mapping is made once with the size of that moment. Pieces appended later are not in it,
    // so the whole package must be in place before the first use.
    if (impl->mapped == nullptr) {
      void* p = ::mmap(nullptr, impl->size, PROT_READ, MAP_PRIVATE, impl->fd, 0);
      if (p == MAP_FAILED) return fail(update_errno_text("cannot read back " + impl->tmp.string()));
      impl->mapped = p;
      impl->mapped_size = impl->size;
    }
    return std::string_view(static_cast<const char*>(impl->mapped), impl->mapped_size);
  };
  return m;
}

// The order matters: mode and contents are settled and flushed first, then the rename makes them
// visible under the program's name. A crash in between leaves the old program in place. It can
// succeed once, as the descriptor is gone afterwards.
common::Result<void, std::string> StagedProgram::commit() {
  Impl& s = *impl_;
  // The umask must not narrow the old mode.
  if (::fchmod(s.fd, s.mode) != 0 || ::fsync(s.fd) != 0) return fail(update_errno_text("cannot finish " + s.tmp.string()));
  // The descriptor is given up before close, since on Linux it is released even when close reports
  // an error. The destructor would otherwise close the number again, perhaps after another thread
  // has received it.
  const int fd = std::exchange(s.fd, -1);
  if (::close(fd) != 0) return fail(update_errno_text("cannot close " + s.tmp.string()));
  if (::rename(s.tmp.c_str(), s.program.c_str()) != 0) return fail(update_errno_text("cannot replace " + s.program.string()));
  s.committed = true;
  // The rename itself must reach the disk before the old program is gone for good.
  if (const int dir = ::open(s.program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Decodes the key and the running version once, so that a bad setting shows at start and not in
// the middle of an update. Copies of an Updater share one HTTP client.
common::Result<Updater, std::string> Updater::build(const UpdaterSettings& settings) {
  if (!common::is_valid_http_url(settings.endpoint)) return fail(std::string("the update endpoint is not a URL"));
  auto key = decode_minisign_public_key(settings.public_key);
  if (!key) return fail(std::move(key.error()));
  const auto current = parse_semver(settings.current_version);
  if (!current) return fail("the running version " + settings.current_version + " is not a semantic version");
  Updater u;
  u.endpoint_ = settings.endpoint;
  u.current_text_ = settings.current_version;
  u.current_ = *current;
  u.stall_timeout_ = settings.stall_timeout;
  u.key_ = *key;
  common::HttpClientConfig config;
  config.user_agent = settings.user_agent;
  config.ca_file = settings.ca_file;
  u.http_ = std::make_shared<common::HttpClient>(std::move(config));
  return u;
}

// Three outcomes: an error, an empty optional when nothing newer is offered, or the update.
// Nothing here is authenticated by the signature yet; `verify` does that once the package is
// there.
common::Result<std::optional<FoundUpdate>, std::string> Updater::check() const {
  common::HttpRequest request;
  request.url = endpoint_;
  request.headers.push_back({"Accept", "application/json"});
  request.max_body = update_manifest_cap;
  auto response = http_->send(request);
  if (!response) return fail(http_failure("the manifest request failed", response.error()));
  if (response->body_error) return fail(http_failure("the manifest could not be read", *response->body_error));
  if (!is_success(response->status)) {
    return fail("the manifest request answered HTTP " + std::to_string(response->status));
  }
  auto manifest = common::read_json<json>(response->body);
  if (!manifest) return fail("the manifest is not readable JSON: " + manifest.error().message);
  if (!manifest->is_object()) return fail(std::string("the manifest is not a JSON object"));
  const auto version_text = text_member(*manifest, "version");
  if (!version_text) return fail(std::string("the manifest's \"version\" is not text"));
  const auto version = parse_semver(*version_text);
  // The version comes from the server and may be very long, so at most 64 bytes of it go into the
  // error text.
  if (!version) return fail("the manifest's version " + version_text->substr(0, 64) + " is not a semantic version");
  auto location = package_location(*manifest);
  if (!location) return fail(std::move(location.error()));
  if (!is_https(location->url)) return fail(std::string("the manifest's package URL is not https"));
  // Comes after the location checks, so a manifest with a missing or non-https package is reported
  // even when its version is not newer.
  if (compare_semver(*version, current_) != std::strong_ordering::greater) return std::optional<FoundUpdate>();

  FoundUpdate found;
  found.version = *version_text;
  found.current = current_text_;
  found.notes = text_member(*manifest, "notes");
  found.pub_date = text_member(*manifest, "pub_date");
  found.url = std::move(location->url);
  found.signature = std::move(location->signature);
  // Moved last, because the optional texts above are still read from the manifest.
  found.manifest = std::move(*manifest);
  return std::optional<FoundUpdate>(std::move(found));
}

common::Result<void, std::string> Updater::download(const FoundUpdate& update, const PieceFn& on_piece,
                                                   StagedProgram& into) const {
  // The FoundUpdate comes from the caller, so the scheme is tested again and does not rest on
  // `check` having made it.
  if (!is_https(update.url)) return fail(std::string("the package URL is not https"));
  common::HttpRequest request;
  request.url = update.url;
  request.headers.push_back({"Accept", "application/octet-stream"});
  request.max_body = update_package_cap;
  // A package takes as long as the line needs, as long as it keeps moving.
  request.timeout = std::chrono::hours(2);
  request.stall_timeout = stall_timeout_;
  std::optional<std::uint64_t> total;
  std::uint16_t status = 0;
  std::optional<std::string> write_error;
  common::HttpSink sink;
  // Returning false stops the transfer before an error page's body could be written into the
  // staged program.
  sink.on_headers = [&](std::uint16_t s, const std::vector<common::HttpHeader>& headers) {
    status = s;
    if (!is_success(s)) return false;
    total = content_length(headers);
    return true;
  };
  sink.on_data = [&](std::string_view piece) {
    // The piece is written before progress is reported, so the callback counts bytes that have
    // reached the file. It runs within the transfer, and a slow callback holds the download up.
    if (auto written = into.append(piece); !written) {
      write_error = std::move(written.error());
      return false;
    }
    if (on_piece) on_piece(piece.size(), total);
    return true;
  };
  const auto result = http_->send_streaming(request, sink);
  // The handlers' own reasons come before the client's result, since a transfer they stopped may
  // also show up there as a less telling error. A status of 0 means no headers arrived, which
  // leaves the result to explain it.
  if (status != 0 && !is_success(status)) return fail("the package request answered HTTP " + std::to_string(status));
  if (write_error) return fail(std::move(*write_error));
  if (!result) return fail(http_failure("the package download failed", result.error()));
  return {};
}

// Must run after the last piece has been appended, as message() covers what is staged at that
// moment.
common::Result<void, std::string> Updater::verify(const FoundUpdate& update, const StagedProgram& staged) const {
  const auto file = common::base64_decode_strict(update.signature);
  if (!file) return fail(std::string("the update's signature is not base64"));
  auto comment = verify_minisign_message(staged.message(), common::as_text(*file), key_);
  if (!comment) return fail(std::move(comment.error()));
  const auto version = signed_version(*comment);
  if (!version) return fail(std::string("the signature vouches for no version"));
  const auto shown = version->substr(0, 64);
  // Compared as text, so even different build metadata is a mismatch: "1.2.3+a" is not "1.2.3+b".
  // This ties the unsigned version in the manifest to the signed one.
  if (*version != update.version) {
    return fail("the package is signed as version " + shown + ", not the offered " + update.version.substr(0, 64));
  }
  const auto parsed = parse_semver(*version);
  // Tested against the signed version itself and not taken over from `check`, so the result holds
  // for whatever FoundUpdate the caller passes.
  if (!parsed || compare_semver(*parsed, current_) != std::strong_ordering::greater) {
    return fail("the package is signed as version " + shown + ", not newer than the running " + current_text_);
  }
  return {};
}

common::Result<void, std::string> install_program(const std::filesystem::path& program, std::string_view bytes) {
  auto staged = StagedProgram::create(program);
  if (!staged) return fail(std::move(staged.error()));
  // Leaving early destroys `staged`, which removes the partly written file.
  if (auto written = staged->append(bytes); !written) return written;
  return staged->commit();
}

// Call it before `commit` and keep the result: once the running file has been replaced, Linux
// reports this link with " (deleted)" appended, which is no longer the program's path.
std::filesystem::path running_program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// A successful exec runs no destructors and flushes no buffers, so whatever must be saved or
// closed in order has to be done by the caller first. The process id stays the same.
std::string restart_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers refer to the strings in `args`, which outlive the call. The cast is there for
  // execv's signature; execv does not change the texts.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Not fflush(nullptr): that also takes the lock of stdin, which a reader may hold while it waits.
  std::fflush(stdout);
  std::fflush(stderr);
  // Every descriptor past the standard three ends with the exec (the instance lock and socket,
  // connections, databases), yet stays usable should the exec fail.
  (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(program.c_str(), argv.data());
  return update_errno_text("cannot start " + program.string());
}

}  // namespace telv::platform
