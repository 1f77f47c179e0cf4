#pragma once
// The stand-in's simulated mesh: one JSON document kept in its home folder
// ("standin_state.json", owner-only). Each request module owns one section
// of it (for example "identity") and saves after changing it.
#include <string>

#include "lib/utils/json.hpp"

namespace quarn::standin {

class StandinState {
public:
  // Loads the document from home, or starts a fresh one; fills in what a
  // fresh profile has (a random identity).
  explicit StandinState(std::string home);

  Json& data() { return data_; }
  const Json& data() const { return data_; }
  // The object under name, created empty when missing.
  Json& section(const std::string& name);

  // Writes the document atomically. Returns false when it could not.
  bool save();
  // From now on the document lives in memory only and save() writes
  // nothing: for a load made anew at every start, which is too large to
  // write out on every change.
  void keepInMemory() { inMemory_ = true; }

  const std::string& path() const { return path_; }

private:
  std::string path_;
  Json data_;
  bool inMemory_ = false;
};

// n random bytes as lower-case hexadecimal (from the system's CSPRNG).
std::string randomHex(std::size_t bytes);

} // namespace quarn::standin
