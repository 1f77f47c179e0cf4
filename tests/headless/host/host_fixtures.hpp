#pragma once
// Shared pieces of the back-end host tests: running a task to its end on the
// main loop, and a fake bundle whose interpreter is a shell script.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <glib.h>

#include "lib/services/backend_process.hpp"
#include "lib/utils/async.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::hosttest {

// What the back end writes beside the database once its key is in the keychain.
inline const std::string kMarkerText = "at-rest key installed in the keychain as brelm_db_key\n";

// Runs the task on the main loop until it ends; rethrows its failure.
template <typename T>
T runTask(Task<T> task, int timeoutMs = 10'000) {
  auto done = startShared(std::move(task));
  if (!test::runUntil([&]() { return done.isCompleted(); }, timeoutMs)) {
    throw std::runtime_error("task did not finish in time");
  }
  return done.get();
}

// Lays out backend/python/bin/python3 (a shell script) and backend/app/main.py
// in a temporary folder. QUARN_FAKE_PLAN lists what each run does, the last
// entry repeating: exitN, wait (until stdin ends or a signal), stubborn
// (ignores SIGTERM), env (dumps its environment), print (writes lines).
// Every run appends its pid to state/runs.
class FakeBundle {
public:
  FakeBundle() {
    const std::string backend = root_.path() + "/backend";
    for (const std::string& dir : {backend + "/python/bin", backend + "/app", state()}) {
      g_mkdir_with_parents(dir.c_str(), 0700);
    }
    test::writeFile(backend + "/app/main.py", "# never read: the fake interpreter ignores it\n");
    test::writeFile(interpreter(), kScript);
    ::chmod(interpreter().c_str(), 0755);
  }

  std::string backendDir() const { return root_.path() + "/backend"; }
  std::string interpreter() const { return backendDir() + "/python/bin/python3"; }
  std::string state() const { return root_.path() + "/state"; }
  std::string home() const { return root_.path(); }

  // The parent environment for a supervisor running this bundle.
  EnvironmentList environment(const std::string& plan, EnvironmentList extra = {}) const {
    EnvironmentList env = {{"PATH", "/usr/bin:/bin"}, {"QUARN_FAKE_STATE", state()}, {"QUARN_FAKE_PLAN", plan}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  std::vector<int> runs() const {
    std::vector<int> pids;
    std::istringstream in(test::readFile(state() + "/runs"));
    int pid = 0;
    while (in >> pid) pids.push_back(pid);
    return pids;
  }
  std::size_t runCount() const { return runs().size(); }
  std::string file(const std::string& name) const { return test::readFile(state() + "/" + name); }
  bool exists(const std::string& name) const {
    struct stat st {};
    return ::stat((state() + "/" + name).c_str(), &st) == 0;
  }

private:
  static constexpr const char* kScript = R"(#!/bin/sh
state="$QUARN_FAKE_STATE"
echo "$$" >> "$state/runs"
n=$(wc -l < "$state/runs")
n=$((n + 0))
printf '%s\n' "$@" > "$state/args.$n"
pwd > "$state/cwd.$n"
action=""
i=1
for a in $QUARN_FAKE_PLAN; do
  action="$a"
  if [ "$i" -ge "$n" ]; then break; fi
  i=$((i + 1))
done
case "$action" in
  exit*) exit "${action#exit}" ;;
  wait) exec cat > /dev/null ;;
  stubborn) trap '' TERM; : > "$state/stubborn.$n"; exec cat > /dev/null ;;
  env) env -0 > "$state/env.$n"; exec cat > /dev/null ;;
  print) printf 'line one\nline two\r\n'; printf 'oops\n' >&2; printf 'bad \377 byte\n'; exec cat > /dev/null ;;
  bindfail) printf 'Traceback (most recent call last):\n  File "main.py", line 3, in <module>\nOSError: [Errno 98] Address already in use\n' >&2; printf 'shutting down\n'; exit 1 ;;
esac
exit 99
)";
  test::TempDir root_;
};

} // namespace quarn::hosttest
