#pragma once
// Stand-in for the managed state `Slot` until the secret store exists: a read-write lock over a
// shared pointer to the unlocked core, empty while the secret store is closed. It is never
// filled, because nothing can open the secret store yet.
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace telv::app {

struct SlotContentStandin {};

class SlotStandin {
 public:
  std::shared_ptr<const SlotContentStandin> read() const {
    std::shared_lock l(mu_);
    return content_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const SlotContentStandin> content_;
};

}  // namespace telv::app
