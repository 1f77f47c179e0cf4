#pragma once
// A file a node sent: checked and decoded before anything is offered. The
// attachment rules then decide whether it may be opened and under which name
// it may reach the disk.
#include <optional>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn {

struct NomadDownload {
  std::string bytes;
  std::string offeredName; // as the node sent it: shown only through the safe name
  std::string id;
};

// Strict base64 of "data" (the length is checked before decoding), at most
// 16 MiB. Throws std::runtime_error with the sentence to show.
NomadDownload decodeNomadDownload(const Json& reply);

} // namespace quarn
