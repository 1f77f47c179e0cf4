#pragma once
// Runs a program with an interpreter as a child process (argument vector, no
// shell). Registered on the desktop for parity; the application never calls it
// there.
#include "quarn_engine/platform/interpreter_runner.hpp"
#include "quarn_engine/plugin_registry.hpp"

namespace quarn::plugins {

inline constexpr const char* kInterpreterRunnerPlugin = "interpreter_runner";

class SubprocessInterpreterRunner final : public engine::InterpreterRunner {
public:
  void run(engine::InterpreterJob job, engine::Completion<int> done) override;
};

void registerInterpreterRunnerPlugin(engine::PluginRegistrar& registrar);

} // namespace quarn::plugins
