#pragma once
// The sample exam "demo" (version 1) installed into an account's database and the content store,
// as the exam download leaves it.
#include "content/bundle_install.h"
#include "content/content_store.h"
#include "support/sample_exam.h"

#include <gtest/gtest.h>

namespace telv::app::testing {

inline void install_demo(const std::shared_ptr<store::AccountDb>& db, const content::ContentStore& store) {
  const auto bundle = ::telv::testing::demo_sealed_bundle(1);
  content::InstallRequest r;
  r.exam_code = "demo";
  r.version = 1;
  r.store_root = store.root();
  r.bundle.assign(bundle.bytes.begin(), bundle.bytes.end());
  r.checksum = bundle.checksum;
  r.content_key = bundle.key;
  r.content_nonce = bundle.nonce;
  r.content_tag = bundle.tag;
  r.store_key = *content::load_vault_key(store);
  auto installed = content::run_bundle_install(db, std::move(r));
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
}

}  // namespace telv::app::testing
