/*
 * Prepares in one constructor what a handout read needs, each step feeding the next: the folder
 * holds the secret store, the secrets open the content store, and its vault key seals the
 * document. A step that fails prints its reason and aborts, so no benchmark runs on a half-built
 * setup. The destructor closes the database and then removes the folder.
 */
#pragma once
// What the handout benchmarks start from: a temporary folder with an unlocked secret store, a
// content store holding one handout document sealed as "rn/v3/h.json", and an encrypted account
// database on its worker thread.
#include "bench_support.h"
#include "common/bytes.h"
#include "common/crypto.h"
#include "content/content_store.h"
#include "platform/keychain_memory.h"
#include "store/account_db.h"
#include "vault/sealed_file.h"
#include "vault/secret_store.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace telv::bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

struct SealedHandoutSetup {
  std::filesystem::path dir;
  platform::MemoryKeychain keychain;
  std::shared_ptr<content::ContentStore> content;
  std::shared_ptr<store::AccountDb> db;
  // Length of the JSON text before sealing, not of the file on disk.
  std::size_t document_bytes = 0;

  explicit SealedHandoutSetup(const nlohmann::ordered_json& document) {
    char tmpl[] = "/tmp/telv-bench-handout-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) die("mkdtemp failed");
    dir = tmpl;
    auto secrets = vault::unlock_secret_store(keychain, dir, "dev.ostrevane.telv.bench");
    if (!secrets) die("secret store failed");
    content = content::make_content_store(*secrets, dir);
    auto key = content::load_vault_key(*content);
    if (!key) die("vault key failed");
    const std::string text = document.dump();
    document_bytes = text.size();
    if (!vault::vault_write_sealed(common::AesGcm(*key), content->root() / "rn" / "v3" / "h.json", common::as_bytes(text))) {
      die("sealing the document failed");
    }
    auto opened = store::open_account_db_thread(dir / "telv.db", common::Key32(common::Bytes(32, 9)));
    if (!opened) die("open failed: " + store::describe(opened.error()));
    db = std::make_shared<store::AccountDb>(std::move(*opened));
  }
  ~SealedHandoutSetup() {
    // Drops only this handle: a benchmark that copied db must release its copy first, or the
    // database stays open.
    db.reset();
    remove_when_closed(dir);
  }
  // A copy's destructor would remove the folder the other still uses.
  SealedHandoutSetup(const SealedHandoutSetup&) = delete;
  SealedHandoutSetup& operator=(const SealedHandoutSetup&) = delete;
};

}  // namespace telv::bench
