#pragma once
// The entry point every application library exports. The view looks the
// symbol up after loading the library and calls it once, on the main loop,
// after the plug-ins have registered.
namespace quarn::engine {
class AppHost;
}

#define QUARN_APP_ENTRY_SYMBOL "quarn_app_main"

extern "C" {
// argv holds the command-line arguments that followed the program name
// (argc of them, then a null pointer).
typedef void (*QuarnAppEntry)(quarn::engine::AppHost* host, int argc, const char* const* argv);
}
