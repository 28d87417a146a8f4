#pragma once
// A picture or PDF for the tutor: the page sends the file's bytes as a raw command body with its
// kind, name and type in headers; they are checked, uploaded unchanged, and the backend's answer
// comes back in the local API's {"status", "body"} form.
#include "account/account_core.h"
#include "online/online_reply.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::online {

inline constexpr std::size_t attachment_max_bytes = 0xA00000;
inline constexpr std::size_t attachment_name_chars = 120;

struct AttachmentCall {
  bool json_call = false;  // the page sent JSON arguments instead of raw bytes
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> headers;  // names in any case
};

// The "x-name" header as the backend gets it: "+" kept, percent escapes decoded, cut to 120
// characters.
std::string attachment_name(std::string_view header);

// `core` is null while the secret store is closed.
asio::awaitable<OnlineReply> tutor_attachment(std::shared_ptr<account::AccountCore> core, AttachmentCall call);

}  // namespace telv::online
