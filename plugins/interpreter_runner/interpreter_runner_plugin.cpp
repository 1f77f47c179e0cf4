/*
 * Starts an interpreter as a child process and reports how it ended. run() checks the job, spawns
 * the child and begins an asynchronous wait; onExited() then turns the outcome into a result.
 * Failures before the wait are posted to the main loop, so they do not reach the completion inside
 * run().
 */
#include "plugins/interpreter_runner/interpreter_runner_plugin.hpp"

#include <gio/gio.h>

#include "quarn_engine/guard.hpp"

namespace quarn::plugins {
namespace {

using engine::Completion;
using engine::Result;

struct Wait {
  Completion<int> done;
};

void onExited(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Wait> w(static_cast<Wait*>(data));
  auto* child = G_SUBPROCESS(source);
  engine::guardedCall("interpreter runner", [&]() {
    GError* err = nullptr;
    if (!g_subprocess_wait_finish(child, res, &err)) {
      std::string msg = err && err->message ? err->message : "wait failed";
      if (err) g_error_free(err);
      w->done(Result<int>::failure("failed", msg));
      return;
    }
    // Any normal exit is a success carrying its status, so a script ending with 3 gives success(3)
    // and the caller must judge the number. Only an end by signal becomes "killed".
    if (g_subprocess_get_if_exited(child)) {
      w->done(Result<int>::success(g_subprocess_get_exit_status(child)));
    } else {
      w->done(Result<int>::failure("killed",
                                   "The interpreter ended by signal " + std::to_string(g_subprocess_get_term_sig(child))));
    }
  });
  // Drops the reference obtained from the spawn, which was kept for the length of the wait.
  g_object_unref(child);
}

} // namespace

void SubprocessInterpreterRunner::run(engine::InterpreterJob job, Completion<int> done) {
  // An absolute path means the program is not looked up in PATH.
  if (job.interpreter.empty() || !g_path_is_absolute(job.interpreter.c_str())) {
    engine::postToMain([done = std::move(done)]() {
      done(Result<int>::failure("invalid_argument", "The interpreter must be an absolute path"));
    });
    return;
  }
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  for (const auto& [name, value] : job.environment) {
    // Added to the inherited environment; TRUE lets the job replace a variable that already
    // exists.
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  }
  if (!job.workingDirectory.empty()) g_subprocess_launcher_set_cwd(launcher, job.workingDirectory.c_str());
  // Holds borrowed pointers into job, so job must stay unchanged until the spawn. Arguments
  // {"a.py", "-v"} give four entries: interpreter, a.py, -v and the closing null that GLib needs
  // to find the end.
  std::vector<const gchar*> argv;
  argv.push_back(job.interpreter.c_str());
  for (const auto& a : job.arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* err = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv.data(), &err);
  g_object_unref(launcher);
  if (!child) {
    std::string msg = err && err->message ? err->message : "could not start";
    if (err) g_error_free(err);
    engine::postToMain([done = std::move(done), msg]() { done(Result<int>::failure("start_failed", msg)); });
    return;
  }
  g_subprocess_wait_async(child, nullptr, &onExited, new Wait{std::move(done)});
}

void registerInterpreterRunnerPlugin(engine::PluginRegistrar& registrar) {
  registrar.provide<engine::InterpreterRunner>(std::make_shared<SubprocessInterpreterRunner>());
}

} // namespace quarn::plugins
