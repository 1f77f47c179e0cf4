#pragma once
// A file a node sent: checked and decoded before anything is offered, and
// the attachment rules that decide whether it may be opened and under which
// name it may reach the disk.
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

// The conversations' attachment rules stand here until they are shared: a
// downloaded file is never opened directly (every file is offered for saving)
// and only a fallback name built from the id reaches the disk.
bool pageAttachmentOpenable(const std::string& name, const std::string& bytes);
std::string pageAttachmentFileName(const std::optional<std::string>& name, const std::string& id);

} // namespace quarn
