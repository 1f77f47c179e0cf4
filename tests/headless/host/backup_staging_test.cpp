// Backup staging: the byte limits, the private folder and file, and nothing
// left behind on failure.
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib.h>

#include "lib/services/backup_staging.hpp"
#include "tests/headless/host/host_fixtures.hpp"

using namespace quarn;
using namespace quarn::hosttest;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Yields `count` chunks of `size` bytes, then one of `tail` bytes when
// non-zero; optionally fails instead of ending.
class CountingSource final : public ByteChunkSource {
public:
  // With the default tail and failAtEnd, the source ends cleanly after `count` chunks. A count of
  // zero gives a stream that ends on the first pull.
  CountingSource(std::size_t count, std::size_t size, std::size_t tail = 0, bool failAtEnd = false)
      : count_(count), size_(size), tail_(tail), failAtEnd_(failAtEnd) {}

  Task<std::optional<ByteChunk>> next() override {
    // Counted before any branch, so the pull that ends or fails the stream counts too: four chunks
    // and a clean end make five pulls.
    ++pulled;
    if (sent_ < count_) {
      ++sent_;
      // sent_ has already been raised, so the first chunk is filled with 'b', and the letter
      // returns to 'a' at the 26th.
      co_return ByteChunk(size_, static_cast<std::uint8_t>('a' + sent_ % 26));
    }
    if (tail_ > 0 && !tailSent_) {
      tailSent_ = true;
      co_return ByteChunk(tail_, 'z');
    }
    if (failAtEnd_) throw std::runtime_error("the disk went away");
    co_return std::nullopt;
  }
  // Only records the call and does not stop next(), so a test can check that the consumer
  // cancelled the source whatever the outcome.
  void cancel() override { cancelled = true; }

  int pulled = 0;
  bool cancelled = false;

private:
  std::size_t count_, size_, tail_;
  bool failAtEnd_;
  std::size_t sent_ = 0;
  bool tailSent_ = false;
};

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// permission bits with setuid, setgid and sticky. A failed lookup gives -1, which equals no real
// mode.
int modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A folder that cannot be opened also gives an empty list, so an empty result means "no entries
// seen", not "the folder exists". Each name belongs to the GDir and is copied before the close.
// GLib leaves out "." and "..".
std::vector<std::string> listFolder(const std::string& dir) {
  std::vector<std::string> out;
  GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
  if (!d) return out;
  while (const char* n = g_dir_read_name(d)) out.emplace_back(n);
  g_dir_close(d);
  return out;
}

TEST(BackupStaging, ExactlyTheLimitIsStagedPrivately) {
  test::TempDir home;
  // The umask can reduce the mode given to mkdir, so the chmod that follows makes the folder truly
  // 0755. Without it the folder could already be narrow and the 0700 check below would prove
  // nothing.
  g_mkdir_with_parents(home.file("import-incoming").c_str(), 0755);
  ::chmod(home.file("import-incoming").c_str(), 0755);
  auto source = std::make_shared<CountingSource>(128, kMiB);
  const std::string path = runTask(stageBackupStream(source, home.path()), 60'000);
  const std::string folder = home.file("import-incoming") + "/";
  // rfind with position 0 is a starts-with test. It has to be an ASSERT, because the substr below
  // relies on the path being at least as long as the folder.
  ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
  EXPECT_TRUE(std::regex_match(path.substr(folder.size()), std::regex(R"(import-[0-9a-f]{32}\.quarnbk)"))) << path;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kBackupStagingLimit);
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(modeOf(home.file("import-incoming")), 0700) << "an existing wider folder is narrowed";
  // The source is cancelled after a success as well, not only when staging fails.
  EXPECT_TRUE(source->cancelled);
}

TEST(BackupStaging, OneByteOverTheLimitFailsAndLeavesNoFile) {
  test::TempDir home;
  // 128 MiB plus a single tail byte is 134,217,729 bytes, one more than the limit the exception
  // reports.
  auto source = std::make_shared<CountingSource>(128, kMiB, 1);
  try {
    runTask(stageBackupStream(source, home.path()), 60'000);
    ADD_FAILURE() << "staged an oversized backup";
  } catch (const BackupTooLargeException& e) {
    EXPECT_STREQ(e.what(), "Backup is too large");
    EXPECT_EQ(e.limit(), 134'217'728u);
  }
  EXPECT_TRUE(listFolder(home.file("import-incoming")).empty());
  EXPECT_TRUE(source->cancelled);
}

TEST(BackupStaging, EmptyAndFailingSourcesLeaveNoFile) {
  test::TempDir home;
  try {
    runTask(stageBackupStream(std::make_shared<CountingSource>(0, 0), home.path()));
    ADD_FAILURE();
  } catch (const BackupFormatError& e) {
    EXPECT_STREQ(e.what(), "Backup is empty");
  }
  // Three chunks of 1000 bytes arrive before the throw, so the failure comes after data was
  // delivered. The source's own message must reach the caller unchanged.
  try {
    runTask(stageBackupStream(std::make_shared<CountingSource>(3, 1000, 0, true), home.path()));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the disk went away");
  }
  EXPECT_TRUE(listFolder(home.file("import-incoming")).empty());
}

TEST(BackupStaging, ALinkedStagingFolderIsRefusedBeforeAnythingIsWritten) {
  test::TempDir home;
  test::TempDir elsewhere;
  // The link points at a real, empty folder, so anything written through it would show up in
  // `elsewhere`.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), home.file("import-incoming").c_str()), 0);
  auto source = std::make_shared<CountingSource>(1, 10);
  try {
    runTask(stageBackupStream(source, home.path()));
    ADD_FAILURE();
  } catch (const BackupStagingError& e) {
    EXPECT_STREQ(e.what(), "Backup staging cannot be a symbolic link");
    EXPECT_EQ(e.path(), home.file("import-incoming"));
  }
  EXPECT_TRUE(listFolder(elsewhere.path()).empty());
  // Zero pulls show that the folder is checked before the source is read at all.
  EXPECT_EQ(source->pulled, 0);
  EXPECT_TRUE(source->cancelled);
}

TEST(BackupStaging, AStagingPathThatIsAFileIsRefused) {
  test::TempDir home;
  test::writeFile(home.file("import-incoming"), "not a folder");
  EXPECT_THROW(runTask(stageBackupStream(std::make_shared<CountingSource>(1, 10), home.path())), BackupStagingError);
  EXPECT_EQ(test::readFile(home.file("import-incoming")), "not a folder");
}

TEST(BackupStaging, TwoStagingsGetDifferentFiles) {
  test::TempDir home;
  const std::string a = runTask(stageBackupStream(std::make_shared<CountingSource>(1, 10), home.path()));
  const std::string b = runTask(stageBackupStream(std::make_shared<CountingSource>(1, 10), home.path()));
  EXPECT_NE(a, b);
  EXPECT_EQ(listFolder(home.file("import-incoming")).size(), 2u);
}

TEST(BoundedBackup, InMemoryReadsEnforceTheLimitPerChunk) {
  struct Case {
    const char* name;
    std::size_t chunks, size, tail;
    std::uint64_t limit;
    std::optional<std::size_t> bytes; // nothing: too large
    int pulledAtMost;
  };
  // The pull counts follow from the chunk sizes. Four chunks plus the end, or plus the tail, make
  // five. With a limit of 2500 the third chunk brings the total to 3000, so reading must stop
  // there although seven chunks remain.
  for (const Case c : {Case{"exactly the limit", 4, 1000, 0, 4000, 4000, 5},
                       Case{"one byte over", 4, 1000, 1, 4000, std::nullopt, 5},
                       Case{"crossed early", 10, 1000, 0, 2500, std::nullopt, 3}}) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<CountingSource>(c.chunks, c.size, c.tail);
    try {
      const ByteChunk all = runTask(readBoundedBackup(source, c.limit));
      // Reached only when the read succeeded, so a case that expects "too large" fails here,
      // before the empty optional is dereferenced.
      ASSERT_TRUE(c.bytes.has_value());
      EXPECT_EQ(all.size(), *c.bytes);
    } catch (const BackupTooLargeException& e) {
      EXPECT_FALSE(c.bytes.has_value());
      EXPECT_EQ(e.limit(), c.limit);
    }
    EXPECT_LE(source->pulled, c.pulledAtMost) << "kept reading after the limit";
    EXPECT_TRUE(source->cancelled);
  }
  try {
    runTask(readBoundedBackup(std::make_shared<CountingSource>(0, 0), 10));
    ADD_FAILURE();
  } catch (const BackupFormatError& e) {
    EXPECT_STREQ(e.what(), "Backup is empty");
  }
}

TEST(BoundedBackup, ReadsAGioStreamWhole) {
  // 200,003 bytes in total, which is not a multiple of the 4096-byte chunk size. 48 full chunks
  // cover 196,608 bytes and leave 3395, so a lost partial chunk would drop the "end" marker.
  std::string text(200'000, 'q');
  text += "end";
  GInputStream* in = g_memory_input_stream_new_from_data(g_strdup(text.c_str()), static_cast<gssize>(text.size()),
                                                         g_free);
  auto source = inputStreamChunkSource(in, 4096);
  // The test gives up its reference before reading starts, so the chunk source has to hold one of
  // its own for the stream to stay alive.
  g_object_unref(in);
  const ByteChunk all = runTask(readBoundedBackup(source, kBackupMemoryLimit));
  EXPECT_EQ(std::string(all.begin(), all.end()), text);
}

} // namespace
