#pragma once
// Small builders shared by the stand-in's handler modules.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/utils/date_time.hpp"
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

// Removes the rows of a list whose text under `key` is `value` (a row without
// that text counts as ""). Whether any row went.
inline bool eraseRows(Json& list, const char* key, const std::string& value) {
  const auto before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Json& row) {
                              auto it = row.find(key);
                              const bool isText = it != row.end() && it->is_string();
                              return (isText ? it->get<std::string>() : std::string()) == value;
                            }),
             list.end());
  return list.size() != before;
}

// Lets a sender's messages through from now on: one row per sender, the
// latest grant's time.
inline void trustSource(Json& trustedList, const std::string& source, std::int64_t nowMs) {
  eraseRows(trustedList, "source_hash", source);
  Json entry = Json::object();
  entry["source_hash"] = source;
  entry["trusted_at"] = nowMs / 1000;
  trustedList.push_back(std::move(entry));
}

// An ISO 8601 UTC time stamp of a wall-clock time.
inline std::string isoAt(std::int64_t ms) {
  std::int64_t days = ms / 86'400'000;
  std::int64_t rest = ms % 86'400'000;
  if (rest < 0) {
    rest += 86'400'000;
    --days;
  }
  std::int64_t year = 1970;
  int month = 1, day = 1;
  civilFromDays(days, year, month, day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month, day,
                static_cast<int>(rest / 3'600'000), static_cast<int>(rest / 60'000 % 60),
                static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return buf;
}

} // namespace quarn::standin
