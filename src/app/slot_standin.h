#pragma once
// Stand-in for the managed state `Slot` until the account store cache exists: a read-write lock
// over a shared pointer to the unlocked core, empty while the secret store is closed. It carries
// what exists of that core so far, the opened secret store.
#include "vault/secret_store.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace telv::app {

struct SlotContentStandin {
  std::shared_ptr<const vault::SecretStore> secrets;
};

class SlotStandin {
 public:
  SlotStandin() = default;
  explicit SlotStandin(std::shared_ptr<const SlotContentStandin> content) : content_(std::move(content)) {}

  std::shared_ptr<const SlotContentStandin> get() const {
    std::shared_lock l(mu_);
    return content_;
  }

  void replace(std::shared_ptr<const SlotContentStandin> content) {
    std::unique_lock l(mu_);
    content_ = std::move(content);
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const SlotContentStandin> content_;
};

}  // namespace telv::app
