#pragma once
// Building content bundles for tests: zip archives written with libzip in memory (stored or
// deflated entries, repeated names, directories, bzip2 or encrypted entries, and large entries
// of zeros produced lazily so that nothing that size is ever held), sealed the way the backend
// seals them, with the ticket texts that go with them.
#include <cstdint>
#include <string>
#include <vector>

namespace telv::testing {

struct ZipEntry {
  enum class Method { stored, deflated, bzip2 };

  std::string name;
  std::string data;
  Method method = Method::deflated;
  bool encrypted = false;       // AES-256 with a password the reader does not know
  bool directory = false;       // a directory entry (`name` should end with "/")
  std::uint64_t zero_size = 0;  // when above 0: `data` is ignored and the entry holds this many zeros

  static ZipEntry file(std::string name, std::string data, Method m = Method::deflated) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = m;
    return e;
  }
  static ZipEntry zeros(std::string name, std::uint64_t size) {
    ZipEntry e;
    e.name = std::move(name);
    e.zero_size = size;
    return e;
  }
};

// The archive's bytes. Entries keep their order; a name may occur more than once. Aborts the
// test program when libzip refuses (a fault of the test, not of the code under test).
std::string build_zip(const std::vector<ZipEntry>& entries);

// An encrypted bundle as the backend hands it out: the body and the ticket's texts.
struct SealedBundle {
  std::string bytes;     // AES-256-GCM ciphertext of the archive, without its tag
  std::string checksum;  // "sha256:" + 64 lower-case hex digits of `bytes`
  std::string key;       // base64 of the 32-byte key
  std::string nonce;     // base64 of the 12-byte nonce
  std::string tag;       // base64 of the 16-byte tag
};

// Seals an archive under a fresh random key and nonce.
SealedBundle seal_bundle(const std::string& zip);

// A small valid RGB PNG of `width` × `height` pixels of one colour.
std::string tiny_png(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t width = 2, std::uint32_t height = 2);

// A UUID text made from a category digit and a number, so fixtures have stable, readable ids.
std::string fixture_uuid(unsigned category, std::uint64_t n);

}  // namespace telv::testing
