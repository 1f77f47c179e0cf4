/*
 * Keeps the simulated back end's data as one JSON object and stores it whole in a file in the home
 * folder. The constructor loads that file, or starts empty, and fills in missing identity fields.
 * Callers then change sections in place and call save to write them out. randomHex supplies the
 * identity's hashes here and the server's link token.
 */
#include "standin/standin_state.hpp"

#include <stdexcept>
#include <sys/random.h>
#include <vector>

#include <glib.h>

#include "lib/utils/log.hpp"

namespace quarn::standin {

// Gives two characters per byte, high half first: 0x0f becomes "0f".
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped. A
  // signal just means another try.
  while (filled < bytes) {
    ssize_t n = getrandom(buf.data() + filled, bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : buf) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

StandinState::StandinState(std::string home) : path_(home + "/standin_state.json") {
  // A fresh home may not exist yet; every save until something else made it
  // would be lost.
  g_mkdir_with_parents(home.c_str(), 0700);
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents(path_.c_str(), &contents, &length, nullptr)) {
    auto parsed = json::parse(std::string_view(contents, length));
    g_free(contents);
    if (parsed && parsed->is_object()) {
      data_ = std::move(*parsed);
    } else {
      consoleLog("standin: state file unreadable, starting a fresh profile");
    }
  }
  if (!data_.is_object()) data_ = Json::object();

  Json& identity = section("identity");
  bool changed = false;
  // Adds a field only when its key is missing, so a loaded profile keeps its hashes across runs
  // and an empty value counts as set.
  auto fill = [&](const char* key, Json value) {
    if (!identity.contains(key)) {
      identity[key] = std::move(value);
      changed = true;
    }
  };
  fill("identity_hash", randomHex(16));
  fill("destination_hash", randomHex(16));
  fill("display_name", "");
  fill("team", "");
  fill("role", "");
  fill("avatar_color", "");
  fill("is_setup_complete", false);
  if (changed) save();
}

// Creates the section if needed and replaces a value that is not an object. The result refers into
// data_, so changes through it are what save writes.
Json& StandinState::section(const std::string& name) {
  Json& s = data_[name];
  if (!s.is_object()) s = Json::object();
  return s;
}

bool StandinState::save() {
  // In memory, success is reported without touching the disk.
  if (inMemory_) return true;
  const std::string text = data_.dump(2);
  GError* error = nullptr;
  const bool ok = g_file_set_contents_full(path_.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  if (!ok) {
    consoleLog(std::string("standin: could not save state: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
  }
  return ok;
}

} // namespace quarn::standin
