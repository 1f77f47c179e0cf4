// The application's road to platform facilities without a display: the
// task adapters over callback-style facilities, channel answers, exit holds
// and listener sets, all against fakes.
#include <gtest/gtest.h>

#include <map>

#include "lib/services/platform.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

using engine::Completion;
using engine::MethodResponse;
using engine::Result;

// A keyring double. Answers later (like the real one) unless told to answer
// inline, and can answer twice to imitate a faulty facility.
class FakeStorage final : public engine::SecureStorage {
public:
  std::map<std::string, std::string> values;
  // While this is set, each operation answers with it and leaves values untouched.
  std::optional<engine::PlatformError> failure;
  bool answerInline = false;
  bool answerTwice = false;

  // An absent key is a success holding nullopt, and a set failure wins over both. The adapters
  // under test must keep these cases apart.
  void read(const std::string& key, Completion<std::optional<std::string>> done) override {
    auto it = values.find(key);
    std::optional<std::string> v = it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    answer(done, failure ? Result<std::optional<std::string>>::failure(*failure)
                         : Result<std::optional<std::string>>::success(v));
  }
  // The map changes at once, even when the answer is posted for later.
  void write(const std::string& key, const std::string& value, Completion<void> done) override {
    if (!failure) values[key] = value;
    answer(done, failure ? Result<void>::failure(*failure) : Result<void>::success());
  }
  // Removing a key that is not there still succeeds.
  void remove(const std::string& key, Completion<void> done) override {
    if (!failure) values.erase(key);
    answer(done, failure ? Result<void>::failure(*failure) : Result<void>::success());
  }

private:
  // The closure owns copies of the callback, the result and the flag, so it can run after the
  // calling method has returned, and changing answerTwice later does not affect an answer already
  // queued.
  template <typename T>
  void answer(Completion<T> done, Result<T> r) {
    auto send = [done, r, twice = answerTwice]() {
      done(r);
      // The second answer is a failure with its own code, so a caller that wrongly took it would
      // show an error in place of the first result.
      if (twice) done(Result<T>::failure("late", "second answer"));
    };
    if (answerInline) {
      send();
    } else {
      postMicrotask(send);
    }
  }
};

class FakeRegistry final : public engine::PlatformRegistry {
public:
  std::map<std::string, std::function<MethodResponse(const engine::MethodCall&)>> channels;
  // The transparent comparator lets find() take a string_view without building a string. Values
  // are type-erased, so the key alone says which interface an entry stands for.
  std::map<std::string, std::shared_ptr<void>, std::less<>> impls;

  std::vector<std::string> pluginNames() const override { return {"fake"}; }
  std::shared_ptr<void> findImplementation(std::string_view name) const override {
    auto it = impls.find(name);
    return it == impls.end() ? nullptr : it->second;
  }
  // The handler runs inside the call, but the reply is posted, so callers get it on a later turn.
  // An unknown channel is answered as missing, so its caller is not left waiting.
  void invokeMethod(const std::string& channel, engine::MethodCall call, engine::MethodReply reply) override {
    auto it = channels.find(channel);
    MethodResponse r = it == channels.end() ? MethodResponse::missingImplementation() : it->second(call);
    postMicrotask([reply, r]() { reply(r); });
  }
};

// What a task ended with. When T is itself optional, value has two levels: an empty outer one
// means the task failed, an empty inner one means it succeeded with nothing.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::string errorCode;
  bool missing = false;
  bool done = false;
};

// Writes through out, which must outlive the coroutine. An exception of another type passes both
// handlers and leaves done false, so the runner's wait fails.
template <typename T>
Task<void> capture(Task<T> task, Outcome<T>* out) {
  try {
    out->value = co_await std::move(task);
  } catch (const platform::MissingImplementationException&) {
    out->missing = true;
  } catch (const platform::PlatformException& e) {
    out->errorCode = e.code();
  }
  out->done = true;
}

// A void task has no result to store, so true stands for having finished without an exception.
Task<void> captureVoid(Task<void> task, Outcome<bool>* out) {
  try {
    co_await std::move(task);
    out->value = true;
  } catch (const platform::PlatformException& e) {
    out->errorCode = e.code();
  }
  out->done = true;
}

class PlatformAccessTest : public ::testing::Test {
protected:
  // The installed registry is shared by the whole process, while the tests pass in a local object.
  // Resetting it keeps a later test from reaching one that is gone.
  void TearDown() override { platform::install(nullptr, nullptr); }

  // The spawned coroutine writes into the local out, so the loop is driven until done is set
  // before out is returned.
  template <typename T>
  Outcome<T> run(Task<T> task) {
    Outcome<T> out;
    spawn(capture<T>(std::move(task), &out));
    EXPECT_TRUE(runUntil([&] { return out.done; }, 2000));
    return out;
  }
  Outcome<bool> runVoid(Task<void> task) {
    Outcome<bool> out;
    spawn(captureVoid(std::move(task), &out));
    EXPECT_TRUE(runUntil([&] { return out.done; }, 2000));
    return out;
  }
};

TEST_F(PlatformAccessTest, SecureStorageTasksTellAbsentFromFailed) {
  // An inline answer arrives before the facility call has even returned, a posted one after it;
  // the adapter has to resume properly in both cases.
  for (bool inlineAnswer : {false, true}) {
    SCOPED_TRACE(inlineAnswer ? "facility answers inline" : "facility answers later");
    auto storage = std::make_shared<FakeStorage>();
    storage->answerInline = inlineAnswer;
    EXPECT_EQ(runVoid(platform::secureWrite(storage, "k", "v")).value, true);
    auto present = run(platform::secureRead(storage, "k"));
    EXPECT_EQ(present.value, std::optional<std::optional<std::string>>(std::optional<std::string>("v")));
    EXPECT_EQ(runVoid(platform::secureDelete(storage, "k")).value, true);
    auto absent = run(platform::secureRead(storage, "k"));
    // Fatal on purpose, since the next line dereferences the outer optional.
    ASSERT_TRUE(absent.value.has_value()) << "an absent entry became a failure";
    EXPECT_EQ(*absent.value, std::nullopt);

    storage->failure = engine::PlatformError{"locked", "The keyring is locked"};
    auto locked = run(platform::secureRead(storage, "k"));
    EXPECT_FALSE(locked.value.has_value()) << "a locked keyring read as a value or as absent";
    EXPECT_EQ(locked.errorCode, "locked");
    EXPECT_EQ(runVoid(platform::secureWrite(storage, "k", "v")).errorCode, "locked");
  }
  // No facility at all becomes an ordinary platform error with a code, not a null dereference.
  EXPECT_EQ(run(platform::secureRead(nullptr, "k")).errorCode, "unavailable");
}

TEST_F(PlatformAccessTest, ASecondAnswerFromAFacilityIsIgnored) {
  auto storage = std::make_shared<FakeStorage>();
  storage->values["k"] = "v";
  storage->answerTwice = true;
  auto r = run(platform::secureRead(storage, "k"));
  EXPECT_EQ(r.value, std::optional<std::optional<std::string>>(std::optional<std::string>("v")));
  runFor(20); // the late answer must not crash or resume anything
}

TEST_F(PlatformAccessTest, ChannelAnswersBecomeValuesOrExceptions) {
  // Nothing is installed yet, and that is reported as a missing implementation, just like the
  // unknown channel further down.
  auto noRegistry = run(platform::invokeMethod("quarn/mesh_service", "stop"));
  EXPECT_TRUE(noRegistry.missing);

  FakeRegistry registry;
  // Echoes its input, so the test can see that method name and arguments both arrive unchanged.
  registry.channels["quarn/ok"] = [](const engine::MethodCall& c) {
    return MethodResponse::success(Json{{"method", c.method}, {"args", c.arguments}});
  };
  registry.channels["quarn/refuses"] = [](const engine::MethodCall&) {
    return MethodResponse::error("denied", "not allowed");
  };
  platform::install(&registry, nullptr);

  auto ok = run(platform::invokeMethod("quarn/ok", "go", Json{{"n", 1}}));
  ASSERT_TRUE(ok.value);
  // The exact text depends on Json keeping keys in insertion order; sorted keys would put args
  // before method.
  EXPECT_EQ(ok.value->dump(), R"({"method":"go","args":{"n":1}})");
  EXPECT_EQ(run(platform::invokeMethod("quarn/refuses", "go")).errorCode, "denied");
  EXPECT_TRUE(run(platform::invokeMethod("quarn/mesh_service", "stop")).missing);

  auto storage = std::make_shared<FakeStorage>();
  registry.impls[engine::SecureStorage::kInterfaceName] = storage;
  EXPECT_EQ(platform::find<engine::SecureStorage>(), storage);
  EXPECT_EQ(platform::find<engine::Clipboard>(), nullptr);
}

TEST(ExitHold, ReleasesOnceWhenReleasedOrWhenEveryCopyIsGone) {
  int released = 0;
  {
    engine::ExitHold hold([&] { ++released; });
    engine::ExitHold copy = hold;
    // The original lets go here, but copy still shares the hold, so the callback has not run.
    hold = engine::ExitHold();
    EXPECT_EQ(released, 0) << "dropping one copy released a hold another copy keeps";
    copy.release();
    // A second release does nothing, and neither does the end of the scope after it, so the count
    // stays at 1.
    copy.release();
    EXPECT_EQ(released, 1);
  }
  EXPECT_EQ(released, 1);
  {
    // Never released by hand: losing the last copy runs the callback and takes the count from 1 to
    // 2.
    engine::ExitHold dropped([&] { ++released; });
  }
  EXPECT_EQ(released, 2);
}

TEST(ListenerSet, RemovalDuringAWalkIsHonouredAndConnectionsMayOutliveTheSet) {
  // Declared outside the block so that it outlives the set it gets connected to.
  engine::Connection late;
  std::vector<std::string> calls;
  {
    engine::ListenerSet<int> set;
    // Declared ahead of the first listener, whose callback captures it by reference, and connected
    // only afterwards.
    engine::Connection second;
    auto first = set.add([&](int) {
      calls.push_back("first");
      second.disconnect();
      late = set.add([&](int) { calls.push_back("added during walk"); });
    });
    second = set.add([&](int) { calls.push_back("second"); });
    // The first listener disconnects the second before its turn and adds a third. Neither may run
    // in this walk, so calls holds just one entry.
    set.forEach([](const std::function<void(int)>& fn) { fn(1); });
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
  }
  late.disconnect(); // the set is gone: nothing to do, nothing to crash
}

} // namespace
} // namespace quarn::test
