#pragma once
// Signatures made by Debian's `minisign` itself, so that the updater is checked against the
// format's own tool rather than against our reading of it: a key pair without a password, and
// package signatures in the prehashed ("ED", the default) or legacy ("Ed", -l) form.
#include "common/bytes.h"
#include "common/encoding.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace telv::testing {

using test_support::TempDir;
using test_support::read_raw;
using test_support::write_raw;

class MinisignTool {
 public:
  MinisignTool() : dir_("telv-minisign") {
    run("minisign -G -W -p " + q(pub()) + " -s " + q(sec()) + " >/dev/null 2>&1");
  }

  // base64 of the public key file, as the deployment settings hold it.
  std::string public_key_setting() const { return common::base64_encode(common::as_bytes(read_raw(pub()))); }
  // The public key file's text.
  std::string public_key_file() const { return read_raw(pub()); }

  // The signature file's text over `package`.
  std::string sign(std::string_view package, bool legacy = false, std::string_view trusted = "telv test") const {
    const auto m = dir_.path() / "message";
    const auto x = dir_.path() / "message.minisig";
    write_raw(m, package);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(sec()) + " -m " + q(m) + " -x " + q(x) +
        " -t " + q(std::string(trusted)) + " >/dev/null 2>&1");
    return read_raw(x);
  }

 private:
  static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign failed: " + command);
  }
  std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
  std::filesystem::path sec() const { return dir_.path() / "key.sec"; }
  TempDir dir_;
};

}  // namespace telv::testing
