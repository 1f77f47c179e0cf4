#pragma once
// Runs a program with an embedded interpreter as a child process. Offered on
// every platform; the desktop application does not use it.
#include <map>
#include <string>
#include <vector>

#include "quarn_engine/result.hpp"

namespace quarn::engine {

struct InterpreterJob {
  // Absolute path of the interpreter executable.
  std::string interpreter;
  // Arguments after the interpreter (the script and its own arguments).
  std::vector<std::string> arguments;
  // Added to (or replacing in) the inherited environment.
  std::map<std::string, std::string> environment;
  // Working folder; the current one when empty.
  std::string workingDirectory;
};

class InterpreterRunner {
public:
  static constexpr const char* kInterfaceName = "quarn.InterpreterRunner";
  virtual ~InterpreterRunner() = default;
  // Answers the child's exit status once it has ended; a child killed by a
  // signal or one that cannot start fails.
  virtual void run(InterpreterJob job, Completion<int> done) = 0;
};

} // namespace quarn::engine
