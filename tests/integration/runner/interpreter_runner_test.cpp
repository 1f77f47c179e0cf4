// The interpreter-runner plug-in: a child started from an argument vector.
#include <gtest/gtest.h>

#include "plugins/interpreter_runner/interpreter_runner_plugin.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

// Runs each case through the same runner and compares either the exit status or the error code. An
// exit status other than 0 is still a success: "exit 3" gives the value 3.
TEST(InterpreterRunner, ReportsExitStatusAndFailures) {
  struct Case {
    const char* name;
    engine::InterpreterJob job;
    std::optional<int> status; // nothing: a failure with `code`
    const char* code;
  };
  TempDir dir;
  // With `sh -c`, the word after the script becomes $0 and the next one $1. In the shell-text
  // case, a runner that passed its arguments through a shell would expand "$(exit 9)" to nothing
  // and the comparison would fail.
  const std::vector<Case> cases = {
      {"exit status", {"/bin/sh", {"-c", "exit 3"}, {}, {}}, 3, ""},
      {"environment and folder",
       {"/bin/sh", {"-c", "test \"$QUARN_X\" = 'a b' && test \"$(pwd)\" = \"$1\"", "sh", dir.path()},
        {{"QUARN_X", "a b"}}, dir.path()},
       0, ""},
      {"arguments are not shell text", {"/bin/sh", {"-c", "test \"$1\" = '$(exit 9)'", "sh", "$(exit 9)"}, {}, {}}, 0,
       ""},
      {"killed by a signal", {"/bin/sh", {"-c", "kill -TERM $$"}, {}, {}}, std::nullopt, "killed"},
      {"relative interpreter", {"sh", {"-c", "exit 0"}, {}, {}}, std::nullopt, "invalid_argument"},
      {"missing interpreter", {"/nonexistent/python3", {}, {}, {}}, std::nullopt, "start_failed"},
  };
  plugins::SubprocessInterpreterRunner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<engine::Result<int>> result;
    runner.run(c.job, [&](engine::Result<int> r) { result = std::move(r); });
    EXPECT_FALSE(result.has_value()) << "answered inline";
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }, 5000));
    // Tests whether a status is expected, not its value, so an expected 0 takes this branch too.
    if (c.status) {
      ASSERT_TRUE(result->ok()) << result->error().message;
      EXPECT_EQ(result->value(), *c.status);
    } else {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error().code, c.code);
    }
  }
}

} // namespace
} // namespace quarn::test
