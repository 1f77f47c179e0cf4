#pragma once
// Reads the JSON lines the stand-in application library writes.
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_support.hpp"

namespace quarn::test {

inline std::vector<nlohmann::ordered_json> probeEvents(const std::string& path) {
  std::vector<nlohmann::ordered_json> out;
  const std::string text = readFile(path);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break; // a line still being written
    auto line = nlohmann::ordered_json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_discarded()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// The first event named `name`; a null value when there is none.
inline nlohmann::ordered_json probeEvent(const std::string& path, const std::string& name) {
  for (auto& e : probeEvents(path)) {
    if (e.value("event", "") == name) return e;
  }
  return nullptr;
}

inline std::vector<std::string> probeEventNames(const std::string& path) {
  std::vector<std::string> names;
  for (auto& e : probeEvents(path)) {
    std::string n = e.value("event", "");
    if (n == "lifecycle") n += ":" + e.value("state", "");
    names.push_back(n);
  }
  return names;
}

} // namespace quarn::test
