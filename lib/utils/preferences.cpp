/*
 * Keeps settings as one JSON object in memory and mirrors it to a file. The file is read once, at
 * construction; after that the getters answer from memory alone, while put and remove change
 * memory first and then have persist write the whole object out. A getter returns nothing both for
 * a missing key and for a value of another type, so callers supply their own defaults.
 */
#include "lib/utils/preferences.hpp"

#include <glib.h>

#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"

namespace quarn {

std::optional<bool> Preferences::getBool(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::int64_t> Preferences::getInt(const std::string& key) const {
  auto it = values_.find(key);
  // Only whole numbers pass: a stored 3.0 is refused here, though getDouble accepts a stored 3.
  if (it == values_.end() || !(it->is_number_integer() || it->is_number_unsigned())) return std::nullopt;
  try {
    return json::optInt(values_, key);
  } catch (const JsonTypeError&) {
    return std::nullopt;
  }
}

std::optional<double> Preferences::getDouble(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> Preferences::keys() const {
  std::vector<std::string> out;
  for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
  return out;
}

bool Preferences::contains(const std::string& key) const { return values_.contains(key); }

// False means the value was not persisted; after a failed write it is still in memory and the
// getters return it for the rest of the run.
bool Preferences::put(const std::string& key, Json value) {
  try {
    values_[key] = std::move(value);
    return persist();
  } catch (const std::exception& e) {
    consoleLog("preferences set " + key + " error: " + e.what());
    return false;
  }
}

bool Preferences::remove(const std::string& key) {
  try {
    values_.erase(key);
    // Runs even when the key was absent, so the result reports the write, not whether anything was
    // removed.
    return persist();
  } catch (const std::exception& e) {
    consoleLog("preferences remove " + key + " error: " + e.what());
    return false;
  }
}

FilePreferences::FilePreferences(std::string path) : path_(std::move(path)) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path_.c_str(), &contents, &length, &error)) {
    // A missing file is the normal first run and is not logged.
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      consoleLog(std::string("preferences read error: ") + error->message);
    }
    g_error_free(error);
    return;
  }
  auto parsed = json::parse(std::string_view(contents, length));
  g_free(contents);
  if (parsed && parsed->is_object()) {
    values_ = std::move(*parsed);
  } else {
    // The unreadable file stays on disk until the next successful put or remove replaces it.
    consoleLog("preferences read error: the file is not a JSON object; starting empty");
  }
}

std::optional<std::string> FilePreferences::defaultPath() {
  // This call also creates the folder, which must exist before persist can write there.
  auto dir = paths::appSupportDir();
  if (!dir) return std::nullopt;
  return *dir + "/preferences.json";
}

bool FilePreferences::persist() {
  const std::string text = values_.dump(2);
  GError* error = nullptr;
  // g_file_set_contents writes a temporary file and renames it over the old one.
  if (!g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    consoleLog(std::string("preferences write error: ") + error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

Preferences& sharedPreferences() {
  // Chosen once, on first use, and never deleted, so the reference stays valid even during static
  // destruction.
  static Preferences* prefs = []() -> Preferences* {
    if (auto path = FilePreferences::defaultPath()) return new FilePreferences(*path);
    consoleLog("preferences: the application-support folder is unavailable; settings last for this run only");
    return new MemoryPreferences();
  }();
  return *prefs;
}

} // namespace quarn
