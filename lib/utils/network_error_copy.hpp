#pragma once
// The sentences the user reads for the short machine codes the gateway
// returns for private-network refusals, and whether a sentence explains its
// code (when it does not, screens add the raw code as a support code).
#include <optional>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn {

// The text form of an error value: a text as it is, nothing (null) as the
// empty text, any other value as its JSON text.
std::string networkErrorText(const Json& error);

// The sentence for an error. `managed` changes the wording of two codes;
// `fallback` stands for an empty error or an unknown code.
std::string networkErrorMessage(const Json& error, bool managed, std::optional<std::string> fallback = std::nullopt);
bool networkErrorExplained(const Json& error);

// "^[a-z0-9]+(_[a-z0-9]+)*$"
bool hasNetworkErrorCodeShape(const std::string& text);

} // namespace quarn
