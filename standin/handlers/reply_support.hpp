#pragma once
// Small builders shared by the stand-in's handler modules.
#include <string>

#include "lib/utils/json.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {

// A reply or pushed event naming its outcome.
inline Json event(const char* name) {
  Json e = Json::object();
  e["event"] = name;
  return e;
}

// An "error" reply with the reason and its snake_case code.
inline Json refusal(const std::string& message, const char* code) {
  Json e = event("error");
  e["error"] = message;
  e["code"] = code;
  return e;
}

// The value under key in a state section, seeded (and saved) the first time.
inline Json& seeded(StandinServer& s, const std::string& section, const char* key, Json initial) {
  Json& sec = s.state().section(section);
  if (!sec.contains(key)) {
    sec[key] = std::move(initial);
    s.state().save();
  }
  return sec[key];
}

} // namespace quarn::standin
