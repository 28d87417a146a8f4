#pragma once
// The install request of a sealed test bundle as `exam_download` would build it from the ticket,
// with a fixed content-store key and no progress listener.
#include "content/bundle_install.h"
#include "support/bundle_builder.h"

#include <filesystem>
#include <string>

namespace telv::bench {

inline content::InstallRequest install_request(const testing::SealedBundle& b, std::string exam_code,
                                               std::int64_t version, std::filesystem::path store_root) {
  content::InstallRequest req;
  req.exam_code = std::move(exam_code);
  req.version = version;
  req.store_root = std::move(store_root);
  req.bundle.assign(b.bytes.begin(), b.bytes.end());
  req.checksum = b.checksum;
  req.content_key = b.key;
  req.content_nonce = b.nonce;
  req.content_tag = b.tag;
  req.store_key = common::Key32(common::Bytes(32, 9));
  return req;
}

}  // namespace telv::bench
