#pragma once
// The self-update facility on Linux: it reads the release manifest at the update endpoint, offers
// a strictly higher version, downloads the package (the program file itself), checks its minisign
// signature against the configured key with libsodium, replaces the running program atomically
// and starts it again in the same process. Every call blocks its thread; async callers run it on
// the blocking pool.
#include "common/http_client.h"
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::platform {

// A broken or hostile host must not fill the memory or the disk: the manifest and the package
// are read under these caps, and a larger announced length is refused before its body.
inline constexpr std::size_t update_manifest_cap = std::size_t{1} << 20;
inline constexpr std::size_t update_package_cap = std::size_t{512} << 20;
// A package download that moves no byte for this long fails, as a dead line would.
inline constexpr std::chrono::seconds update_stall_timeout{30};

// The manifest's entry under "platforms" that serves this build.
std::string_view update_platform_key();

// A semantic version (major.minor.patch, optional pre-release); build metadata is read and
// ignored, as it does not order versions.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};
std::optional<SemVer> parse_semver(std::string_view text);
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// A minisign public key: its 8-byte id and Ed25519 key.
struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};
// `text` is the key as the deployment settings hold it: base64 of the two-line key file.
common::Result<MinisignKey, std::string> decode_minisign_public_key(std::string_view base64_text);

// What a signature is checked against: the message's BLAKE2b-512 (the prehashed "ED" form) and,
// only for the legacy "Ed" form, the whole message.
struct MinisignMessage {
  std::array<std::uint8_t, 64> blake2b{};
  std::function<common::Result<std::string_view, std::string>()> whole;
};
std::array<std::uint8_t, 64> minisign_blake2b(std::string_view message);

// Checks `signature_file` (the text of a minisign signature file) over a message: the same key
// id, the signature ("Ed" over the message, "ED" over its BLAKE2b-512), and the global signature
// over signature and trusted comment. Gives the trusted comment, which the signer vouches for.
common::Result<std::string, std::string> verify_minisign_message(const MinisignMessage& message,
                                                                 std::string_view signature_file,
                                                                 const MinisignKey& key);
common::Result<void, std::string> verify_minisign(std::string_view message, std::string_view signature_file,
                                                  const MinisignKey& key);

// The version a package's trusted comment vouches for: the value of its one "version:" field
// (fields are separated by tabs, as minisign writes "timestamp:" and "file:"). None when the
// comment names no version, or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// A new program file written beside `program` as "<program>.vtmp" with the old file's mode,
// hashed as it grows, so that a package is never held in memory. Dropped before `commit`, the
// file is removed.
class StagedProgram {
 public:
  // Fails when the program file cannot be read or written, or the ".vtmp" cannot be made.
  static common::Result<StagedProgram, std::string> create(const std::filesystem::path& program);
  StagedProgram(StagedProgram&&) noexcept;
  StagedProgram& operator=(StagedProgram&&) = delete;
  ~StagedProgram();

  common::Result<void, std::string> append(std::string_view piece);
  std::uint64_t size() const;
  // The signature's view of what was appended: its BLAKE2b-512, and the file mapped whole for
  // the legacy form.
  MinisignMessage message() const;
  // Flushes the file with the old mode and renames it over the program.
  common::Result<void, std::string> commit();

 private:
  struct Impl;
  explicit StagedProgram(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "<program>.vtmp", where an installation writes the new program.
std::filesystem::path staged_program_path(const std::filesystem::path& program);

// Removes a ".vtmp" that an installation killed half way left behind. Only the instance that
// holds the program's single-instance lock may call it: no other installation runs then.
void remove_stale_staged_program(const std::filesystem::path& program);

// A newer release the endpoint offers.
struct FoundUpdate {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // base64 of the signature file
  nlohmann::ordered_json manifest;
};

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;  // base64 of the minisign public key file
  std::string current_version;
  std::string user_agent;
  std::optional<std::filesystem::path> ca_file;  // trusted instead of the system store when set
  std::chrono::seconds stall_timeout = update_stall_timeout;
};

class Updater {
 public:
  // Fails when the key or the running version does not decode.
  static common::Result<Updater, std::string> build(const UpdaterSettings& settings);

  // The offered update, nothing when the manifest's version is not strictly higher, or why the
  // manifest could not be had or read.
  common::Result<std::optional<FoundUpdate>, std::string> check() const;

  // Called once per received piece of the package with its length and the Content-Length
  // (nothing when the server sent none).
  using PieceFn = std::function<void(std::size_t piece, std::optional<std::uint64_t> content_length)>;
  // Downloads the package into `into`, over https only.
  common::Result<void, std::string> download(const FoundUpdate& update, const PieceFn& on_piece,
                                             StagedProgram& into) const;

  // Checks the staged package against the update's signature and the configured key, and that
  // the signature vouches for the offered version, newer than the running one: a manifest alone
  // can neither take users back to an older signed build nor offer the running one again.
  common::Result<void, std::string> verify(const FoundUpdate& update, const StagedProgram& staged) const;

  // The HTTP client, for callers that measure the bare transfer against the updater's.
  const common::HttpClient& http() const { return *http_; }

 private:
  Updater() = default;
  std::string endpoint_;
  std::string current_text_;
  SemVer current_;
  std::chrono::seconds stall_timeout_ = update_stall_timeout;
  MinisignKey key_;
  std::shared_ptr<common::HttpClient> http_;
};

// Replaces `program` with `bytes`: written to "<program>.vtmp" with the old file's mode,
// flushed, then renamed over it. A failure removes the ".vtmp" and leaves the program as it was.
common::Result<void, std::string> install_program(const std::filesystem::path& program, std::string_view bytes);

// The running program's file, resolved from /proc/self/exe (empty when it cannot be read).
std::filesystem::path running_program_path();

// Starts `program` in this process with `args` (args[0] included). Descriptors other than the
// standard three are closed by the exec; stdin and stdout stay open. Returns only on failure,
// with its reason.
std::string restart_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace telv::platform
