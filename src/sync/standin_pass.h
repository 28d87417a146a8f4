#pragma once
// A stand-in for the sync driver's pass until the driver is built: it brings other devices' rows
// to this one (the main pull and the refetch of missing rows), pushes this device's changes once
// the backend has given an epoch, and pulls again when the push asks for it. No status, no
// events; it never reports that a pass ran.
#include "platform/runtime.h"
#include "store/slot.h"

#include <asio/awaitable.hpp>

#include <memory>

namespace telv::sync {

// Skips at once while another pass holds the sync lock. Failures end the pass with one stderr line.
asio::awaitable<void> sync_standin_pass(platform::Runtime& runtime, std::shared_ptr<const store::SlotContent> content);

}  // namespace telv::sync
