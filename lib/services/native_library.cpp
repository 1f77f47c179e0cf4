/*
 * Finds the folder of the binary this code runs from and wraps the dynamic loader, turning a null
 * from dlopen or dlsym into a VoiceLibraryError.
 */
#include "lib/services/native_library.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "lib/services/voice_errors.hpp"

namespace quarn::native {

namespace {
// Gives dladdr an address inside whichever binary this code is linked into.
void anchor() {}

// "/opt/a/b.so" gives "/opt/a", "/b.so" gives "/", and a bare "b.so" gives ".".
std::string dirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
} // namespace

std::string ownDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&anchor), &info) != 0 && info.dli_fname && info.dli_fname[0] == '/') {
    return dirOf(info.dli_fname);
  }
  // The main program is reported by the name it was started with, which may
  // be relative; the kernel knows its real path.
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from n.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return dirOf(std::string(buf, static_cast<std::size_t>(n)));
  return ".";
}

void* openLibrary(const std::string& path) {
  // Drops any earlier loader error, so the text read below belongs to this dlopen.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw VoiceLibraryError(why ? std::string(why) : "Cannot open " + path);
  }
  return handle;
}

void* lookup(void* library, const char* name, const std::string& libraryName) {
  dlerror();
  void* sym = dlsym(library, name);
  // A symbol whose value is null also counts as missing; dlerror then has no text to append.
  if (!sym) {
    const char* why = dlerror();
    throw VoiceLibraryError(std::string("Function ") + name + " not found in " + libraryName +
                            (why ? std::string(": ") + why : std::string()));
  }
  return sym;
}

} // namespace quarn::native
