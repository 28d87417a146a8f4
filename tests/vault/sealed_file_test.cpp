/*
 * Tests sealing of bytes with AES-GCM in memory, in whole files and in streamed files, and the
 * emptying of a directory. A sealed image is a 7-byte magic, a 12-byte nonce, the ciphertext and a
 * 16-byte tag, hence 35 bytes more than the plaintext. vault_read_sealed looks for the magic
 * first: without it the file's bytes come back as they are, and with it a short image or a failed
 * tag is an error. Writes go through a temporary file and change the target only when they
 * succeed, so several tests check both the old content and the names left in the directory.
 */
#include "vault/sealed_file.h"

#include "common/encoding.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace telv;
using namespace telv::vault;
using telv::vault::test::read_raw;
using telv::vault::test::TempDir;
using telv::vault::test::write_raw;

namespace {

// Repeats one byte to fill the 32 bytes of a 256-bit key, so different fills give different keys.
common::Key32 uniform_key(std::uint8_t fill) {
  common::Bytes b(32, fill);
  return common::Key32(b);
}

// Values wrap at 256: b[0] is 7, b[8] is 255 and b[9] is 286 - 256 = 30. As 31 is odd, a value
// returns only after 256 bytes, so data shifted by less than that does not compare equal.
common::Bytes pattern(std::size_t n) {
  common::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

// The tests seal with cipher; other holds a different key and serves to show that a foreign key is
// refused.
class SealedFile : public ::testing::Test {
 protected:
  TempDir tmp;
  common::AesGcm cipher{uniform_key(0x11)};
  common::AesGcm other{uniform_key(0x22)};
};

}  // namespace

TEST_F(SealedFile, EmptyPlaintextIsThirtyFiveBytesAndReadsBackEmpty) {
  const common::Bytes image = vault_seal(cipher, {});
  ASSERT_EQ(image.size(), 35u);
  EXPECT_EQ(common::hex_lower(common::ByteView(image).first(7)), "54454c56563100");

  const auto path = tmp.path() / "empty.sealed";
  ASSERT_TRUE(vault_write_sealed(cipher, path, {}).has_value());
  EXPECT_EQ(std::filesystem::file_size(path), 35u);
  auto read = vault_read_sealed(cipher, path);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_TRUE(read->empty());
}

TEST_F(SealedFile, RoundTripsThroughFileAndMemoryAtEverySize) {
  // The small sizes sit around the 16-byte AES block. GCM does not pad, so the file grows by
  // exactly 35 bytes at each of them.
  for (const std::size_t n : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{4096},
                              std::size_t{1} << 20}) {
    SCOPED_TRACE(n);
    const common::Bytes plain = pattern(n);
    const auto path = tmp.path() / "data.sealed";
    ASSERT_TRUE(vault_write_sealed(cipher, path, plain).has_value());
    EXPECT_EQ(std::filesystem::file_size(path), n + 35);
    auto read = vault_read_sealed(cipher, path);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, plain);
    auto opened = vault_unseal(cipher, vault_seal(cipher, plain));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(SealedFile, AnyChangedByteOrAnotherKeyIsWrongKey) {
  const common::Bytes plain = pattern(40);
  const common::Bytes image = vault_seal(cipher, plain);
  // Every byte after the magic: nonce, ciphertext and tag.
  for (std::size_t i = vault_magic_size; i < image.size(); ++i) {
    common::Bytes bad = image;
    // Flips one bit in a fresh copy, so each failure has a single cause. For 40 plaintext bytes
    // the image has 75, and the loop covers offsets 7 to 74. The magic is left out because a file
    // without it is read as plain content.
    bad[i] ^= 0x01;
    auto opened = vault_unseal(cipher, bad);
    ASSERT_FALSE(opened.has_value()) << "byte " << i;
    EXPECT_EQ(opened.error().kind, VaultErrorKind::WrongKey) << "byte " << i;
  }

  const auto path = tmp.path() / "data.sealed";
  ASSERT_TRUE(vault_write_sealed(cipher, path, plain).has_value());
  // A wrong key and a changed byte both show up as a tag mismatch, which GCM cannot tell apart, so
  // they share one error kind and one text.
  auto wrong = vault_read_sealed(other, path);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, VaultErrorKind::WrongKey);
  EXPECT_EQ(wrong.error().text(), "sealed data does not open with this key (wrong key or tampered)");

  std::string raw = read_raw(path);
  raw[raw.size() - 1] ^= 0x40;  // last byte of the tag
  write_raw(path, raw);
  wrong = vault_read_sealed(cipher, path);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, VaultErrorKind::WrongKey);
}

TEST_F(SealedFile, MagicWithFewerThanThirtyFiveBytesIsTooShort) {
  // The length is passed explicitly because construction from a plain C string would stop at the
  // zero byte and yield six bytes.
  const std::string magic("TELVV1\0", 7);
  // The last round writes 7 + 27 = 34 bytes, one below the smallest valid image. With 28 extra
  // bytes the length would pass and the tag would decide instead.
  for (std::size_t extra = 0; extra <= 27; ++extra) {
    SCOPED_TRACE(extra);
    const auto path = tmp.path() / "short.sealed";
    write_raw(path, magic + std::string(extra, 'x'));
    auto read = vault_read_sealed(cipher, path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, VaultErrorKind::TooShort);
    EXPECT_EQ(read.error().text(), "sealed data too short");
  }
}

TEST_F(SealedFile, FilesWithoutTheMagicReadBackUnchanged) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Near misses of the magic. The short ones must not be reported as too short, and those with 40
  // filler bytes are long enough that only the magic can decide. In the binary case the magic
  // starts at offset 3, where it does not count. Explicit lengths keep the embedded zero bytes.
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "T"},
      {"five bytes of the magic", "TELVV"},
      {"six bytes of the magic", "TELVV1"},
      {"magic without its zero byte", std::string("TELVV1x") + std::string(40, 'y')},
      {"another version", std::string("TELVV2\0", 7) + std::string(40, 'y')},
      {"json", R"({"user":{"id":"u1"},"refresh_token":"r"})"},
      {"binary", std::string("\0\xff\x01TELVV1\0", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = tmp.path() / "plain";
    write_raw(path, c.bytes);
    auto read = vault_read_sealed(cipher, path);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(std::string(common::as_text(*read)), c.bytes);
  }
}

TEST_F(SealedFile, SealingTwiceGivesDifferentImagesThatBothOpen) {
  const common::Bytes plain = common::to_bytes("same plaintext");
  const common::Bytes a = vault_seal(cipher, plain);
  const common::Bytes b = vault_seal(cipher, plain);
  EXPECT_NE(a, b);
  // Offsets 7 to 18 hold the nonce. Using one nonce twice under the same GCM key exposes the XOR
  // of the two plaintexts and weakens authentication, so it must differ even for equal input.
  EXPECT_FALSE(std::equal(a.begin() + 7, a.begin() + 19, b.begin() + 7)) << "the nonce repeated";
  EXPECT_EQ(vault_unseal(cipher, a).value(), plain);
  EXPECT_EQ(vault_unseal(cipher, b).value(), plain);
}

TEST_F(SealedFile, WriteCreatesParentsAndReplacesAtomically) {
  const auto path = tmp.path() / "a" / "b" / "c" / "secret.sealed";
  ASSERT_TRUE(vault_write_sealed(cipher, path, common::to_bytes("first")).has_value());
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".vtmp"));

  // A temporary file left by an interrupted write is ignored by reads and reused by writes.
  write_raw(path.string() + ".vtmp", "half a wri");
  EXPECT_EQ(vault_read_sealed(cipher, path).value(), common::to_bytes("first"));
  ASSERT_TRUE(vault_write_sealed(cipher, path, common::to_bytes("second")).has_value());
  EXPECT_EQ(vault_read_sealed(cipher, path).value(), common::to_bytes("second"));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".vtmp"));
}

TEST_F(SealedFile, FailedWriteLeavesThePreviousFileReadable) {
  const auto path = tmp.path() / "secret.sealed";
  ASSERT_TRUE(vault_write_sealed(cipher, path, common::to_bytes("kept")).has_value());
  // The temporary file cannot be opened for writing when a directory sits in its place.
  std::filesystem::create_directory(path.string() + ".vtmp");
  // The parent directory exists and is writable, so the blocked temporary name is the only
  // obstacle, and the target must not have been touched by then.
  auto written = vault_write_sealed(cipher, path, common::to_bytes("lost"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, VaultErrorKind::Io);
  EXPECT_EQ(written.error().io, std::errc::is_a_directory);
  // The expected text is built from the platform's own message, as its wording differs between
  // standard libraries.
  EXPECT_EQ(written.error().text(), "io: " + std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(vault_read_sealed(cipher, path).value(), common::to_bytes("kept"));
}

TEST_F(SealedFile, ReadingAMissingFileIsIo) {
  auto read = vault_read_sealed(cipher, tmp.path() / "nothing.sealed");
  ASSERT_FALSE(read.has_value());
  // A missing file is an error, unlike an existing empty file, which reads back as empty content.
  EXPECT_EQ(read.error().kind, VaultErrorKind::Io);
  EXPECT_EQ(read.error().io, std::errc::no_such_file_or_directory);
}

TEST_F(SealedFile, ClearDirEmptiesNestedContentAndKeepsTheDirectory) {
  const auto dir = tmp.path() / "secrets";
  write_raw(dir / "one.sealed", "1");
  write_raw(dir / ".hidden", "2");
  write_raw(dir / "sub" / "deeper" / "three", "3");
  std::filesystem::create_directories(dir / "empty-sub");
  // Hidden names, nested files and empty subdirectories all have to go, while the directory itself
  // stays.
  ASSERT_TRUE(vault_clear_dir(dir).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  // A directory that does not exist already counts as cleared, and the call must not create it.
  EXPECT_TRUE(vault_clear_dir(tmp.path() / "does-not-exist").has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "does-not-exist"));
}

TEST_F(SealedFile, ClearDirRemovesLinksButNeverWhatTheyPointTo) {
  const auto outside = tmp.path() / "outside";
  write_raw(outside / "precious" / "data", "keep me");
  write_raw(outside / "file", "keep me too");
  const auto dir = tmp.path() / "secrets";
  std::filesystem::create_directories(dir);
  // Recursing through this link would delete the file inside precious; only the link may go.
  std::filesystem::create_directory_symlink(outside / "precious", dir / "dir-link");
  std::filesystem::create_symlink(outside / "file", dir / "file-link");
  // std::filesystem::exists follows links and is false for this one, so a clearing loop that
  // relied on it would leave the entry behind.
  std::filesystem::create_symlink(tmp.path() / "nowhere", dir / "dangling");

  ASSERT_TRUE(vault_clear_dir(dir).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_EQ(read_raw(outside / "precious" / "data"), "keep me");
  EXPECT_EQ(read_raw(outside / "file"), "keep me too");
}

TEST_F(SealedFile, NoPlaintextIsLeftInTheBufferPastWhatIsReturned) {
  // The plaintext slides over the header; what lay past its new end must not keep its tail.
  for (const std::size_t n : {std::size_t{1}, std::size_t{19}, std::size_t{32}, std::size_t{300}}) {
    SCOPED_TRACE(n);
    // One repeated value makes leftovers easy to count. With n = 32 the plaintext lies at offsets
    // 19 to 50 of the image and moves to 0 to 31, so without wiping, offsets 32 to 50 would still
    // hold 19 of its bytes.
    const common::Bytes plain(n, 0xA5);
    const auto path = tmp.path() / "secret.sealed";
    ASSERT_TRUE(vault_write_sealed(cipher, path, plain).has_value());
    auto read = vault_read_sealed(cipher, path);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    ASSERT_EQ(*read, plain);
    // Must stay ahead of the loop below, which looks at the 35 bytes after the end of the vector.
    // This capacity keeps those bytes within its allocation.
    ASSERT_GE(read->capacity(), n + 35);  // the file's whole image, shrunk in place
    const std::uint8_t* past = read->data() + read->size();
    std::size_t left = 0;
    for (std::size_t i = 0; i < 35; ++i) left += past[i] == 0xA5 ? 1 : 0;  // where the image lay
    EXPECT_EQ(left, 0u);
  }
}

namespace {

// Lists the names of the direct entries, sorted because directory_iterator promises no order.
// Comparing the full list reveals a leftover temporary file whatever its name is.
std::vector<std::string> file_names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(SealedFile, StreamedWritesGiveTheWholeWriteFormatAtEverySizeAndPieceCut) {
  // Around the writer's 1 MiB block: the header takes 19 bytes of the first block, so these
  // sizes put the tag wholly inside, across and right after a block edge.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  // With n = 1,048,541 the image is 1,048,576 bytes, exactly one block. Eight bytes more split the
  // tag 8 and 8 over the edge, and with kBlock - 19 the ciphertext ends on the edge and the whole
  // tag falls into the second block.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{17}, kBlock - 19 - 16, kBlock - 19 - 8,
                              kBlock - 19, 3 * kBlock + 5}) {
    // 16 KiB divides the block evenly, 4093 does not, and the largest piece passes more than a
    // block in one call.
    for (const std::size_t piece : {std::size_t{1} << 14, std::size_t{4093}, 3 * kBlock}) {
      if (piece < 4096 && n > kBlock) continue;  // byte-sized cuts of megabytes add nothing but time
      SCOPED_TRACE(::testing::Message() << n << " in pieces of " << piece);
      const common::Bytes plain = pattern(n);
      const auto path = tmp.path() / "streamed" / "data.sealed";
      auto writer = SealedFileWriter::create(cipher, path);
      ASSERT_TRUE(writer.has_value()) << writer.error().text();
      // For n = 0 the body never runs, so commit alone must produce a valid 35-byte file.
      for (std::size_t at = 0; at < n; at += piece) {
        ASSERT_TRUE(writer->write(common::ByteView(plain).subspan(at, std::min(piece, n - at))).has_value());
      }
      ASSERT_TRUE(writer->commit().has_value());
      EXPECT_EQ(std::filesystem::file_size(path), n + vault_overhead);
      auto read = vault_read_sealed(cipher, path);
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_EQ(*read, plain);
      // The path is the same in every round, so each commit after the first also has to replace an
      // existing file.
      EXPECT_EQ(file_names_in(path.parent_path()), std::vector<std::string>{"data.sealed"});
    }
  }
}

TEST_F(SealedFile, StreamedWriteDroppedBeforeCommitLeavesThePreviousFileAndNoTemporary) {
  const auto path = tmp.path() / "picture.sealed";
  ASSERT_TRUE(vault_write_sealed(cipher, path, common::to_bytes("kept")).has_value());
  {
    // The writer lives in its own scope so that its destructor runs before the checks. Its 3 MiB
    // exceed the 1 MiB block, so the abandoned write is more than a partly filled buffer.
    auto writer = SealedFileWriter::create(cipher, path);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(pattern(3 << 20)).has_value());
  }
  EXPECT_EQ(vault_read_sealed(cipher, path).value(), common::to_bytes("kept"));
  EXPECT_EQ(file_names_in(tmp.path()), std::vector<std::string>{"picture.sealed"});
}

TEST_F(SealedFile, TwoStreamedWritesOfOnePathAtOnceEachLeaveAWholeFile) {
  const auto path = tmp.path() / "shared.sealed";
  const common::Bytes first = pattern(2 << 20);
  const common::Bytes second(3 << 20, 0x5a);
  // Both writers are open on one path at the same time, so they need separate temporary files; a
  // shared one would mix their blocks.
  auto a = SealedFileWriter::create(cipher, path);
  auto b = SealedFileWriter::create(cipher, path);
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Writes alternate in 64 KiB steps, 32 for first and 48 for second. Both sizes are multiples of
  // the step, so subspan never reaches past the end.
  for (std::size_t at = 0; at < second.size(); at += 1 << 16) {
    if (at < first.size()) {
      ASSERT_TRUE(a->write(common::ByteView(first).subspan(at, 1 << 16)).has_value());
    }
    ASSERT_TRUE(b->write(common::ByteView(second).subspan(at, 1 << 16)).has_value());
  }
  // The first commit happens while the other writer is still open and must not disturb its
  // temporary file. The later commit then replaces the result, so the last one to commit wins.
  ASSERT_TRUE(a->commit().has_value());
  EXPECT_EQ(vault_read_sealed(cipher, path).value(), first);
  ASSERT_TRUE(b->commit().has_value());
  EXPECT_EQ(vault_read_sealed(cipher, path).value(), second);
  EXPECT_EQ(file_names_in(tmp.path()), std::vector<std::string>{"shared.sealed"});
}
