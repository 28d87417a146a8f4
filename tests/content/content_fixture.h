#pragma once
// Content tests run over real things: a secret store in a temporary directory (an in-memory
// keychain stands in for the desktop's), the content store below it, and a migrated SQLCipher
// account database on disk.
#include "content/content_store.h"
#include "platform/keychain_memory.h"
#include "store/connection.h"
#include "store/schema.h"
#include "support/temp_dir.h"
#include "vault/secret_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

namespace telv::content::test {

using test_support::TempDir;

inline common::Key32 fixed_key(std::uint8_t seed) {
  common::Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 3);
  return common::Key32(b);
}

// A migrated account database on disk, keyed with a fixed key.
inline store::Connection open_content_db(const std::filesystem::path& path) {
  auto conn = store::Connection::open(path);
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->apply_raw_key(fixed_key(9)).has_value());
  EXPECT_TRUE(store::migrate_account_db(*conn).has_value());
  return std::move(*conn);
}

// Every row of the query as "a|b|c" lines (NULL as "~").
inline std::string dump_query(store::Connection& conn, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(conn.raw(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  std::string out;
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i > 0) out += '|';
      const auto* text = sqlite3_column_text(st, i);
      out += text == nullptr ? "~" : reinterpret_cast<const char*>(text);
    }
    out += '\n';
  }
  sqlite3_finalize(st);
  return out;
}

// The content tables without their clock columns, each in key order.
inline std::string dump_content(store::Connection& conn) {
  return dump_query(conn, "SELECT id, code, name, description, display_order, content_version, is_active, label_style, "
                          "allowed_question_types_json, short_name FROM exams ORDER BY id") +
         dump_query(conn, "SELECT * FROM subjects ORDER BY id") + dump_query(conn, "SELECT * FROM topics ORDER BY id") +
         dump_query(conn, "SELECT * FROM subtopics ORDER BY id") +
         dump_query(conn, "SELECT * FROM questions ORDER BY id") +
         dump_query(conn, "SELECT * FROM question_options ORDER BY id") +
         dump_query(conn, "SELECT id, kind, subtopic_id, subject_id, title, doc_path, display_order, is_active, hash "
                          "FROM handouts ORDER BY id") +
         dump_query(conn, "SELECT exam_code, version, major, minor FROM bundles_imported ORDER BY exam_code");
}

// A secret store and the content store over it, as the Slot holds them.
class ContentStoreTest : public ::testing::Test {
 protected:
  ContentStoreTest() { reopen_secrets(); }

  void reopen_secrets() {
    auto opened = vault::unlock_secret_store(keychain_, dir_.path(), "dev.ostrevane.telv.test");
    ASSERT_TRUE(opened.has_value());
    secrets_ = *opened;
    store_ = make_content_store(secrets_, dir_.path());
  }

  common::Key32 key() {
    auto k = load_vault_key(*store_);
    EXPECT_TRUE(k.has_value());
    return k ? *k : common::Key32();
  }

  const std::filesystem::path& root() const { return store_->root(); }

  TempDir dir_{"telv-content"};
  platform::MemoryKeychain keychain_;
  std::shared_ptr<const vault::SecretStore> secrets_;
  std::shared_ptr<ContentStore> store_;
};

}  // namespace telv::content::test
