#pragma once
// Opening the codec libraries at run time, so a missing library fails only
// the voice note that needs it and never the application's start.
#include <string>

namespace quarn::native {

// The absolute folder of the binary that holds this code (the app library in
// the application, the test program in tests).
std::string ownDirectory();

// dlopen with immediate binding; throws VoiceLibraryError with the loader's
// message when the library cannot be opened.
void* openLibrary(const std::string& path);

// dlsym; throws VoiceLibraryError naming the function when it is missing.
void* lookup(void* library, const char* name, const std::string& libraryName);

} // namespace quarn::native
