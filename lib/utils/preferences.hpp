#pragma once
// Key-value preferences: one JSON object in a file of the application-support
// folder, replaced atomically on every write. A corrupt or unreadable file
// reads as empty (and is logged); writes never throw, they report false.
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

class Preferences {
public:
  virtual ~Preferences() = default;

  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::int64_t> getInt(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  std::vector<std::string> keys() const;
  bool contains(const std::string& key) const;

  bool setBool(const std::string& key, bool value) { return put(key, Json(value)); }
  bool setInt(const std::string& key, std::int64_t value) { return put(key, Json(value)); }
  bool setDouble(const std::string& key, double value) { return put(key, Json(value)); }
  bool setString(const std::string& key, const std::string& value) { return put(key, Json(value)); }
  bool remove(const std::string& key);

protected:
  // Persists the whole map; false when it could not be written.
  virtual bool persist() { return true; }
  Json values_ = Json::object();

private:
  bool put(const std::string& key, Json value);
};

// For tests, and a fallback when no folder can be had. failWrites makes every
// write report false, as a full disk would.
class MemoryPreferences final : public Preferences {
public:
  bool failWrites = false;

protected:
  bool persist() override { return !failWrites; }
};

class FilePreferences final : public Preferences {
public:
  // Reads the file now; a missing file is an empty map.
  explicit FilePreferences(std::string path);
  // "preferences.json" in the application-support folder; nothing when the
  // folder cannot be had (never a shared folder instead: another user could
  // plant the file there).
  static std::optional<std::string> defaultPath();
  const std::string& path() const { return path_; }

protected:
  bool persist() override;

private:
  std::string path_;
};

// The process's one preferences file. Every writer must share it: each
// instance writes its whole map back, so two instances of one file would
// overwrite each other's keys. Without an application-support folder the
// preferences live in memory for the run (logged once).
Preferences& sharedPreferences();

} // namespace quarn
