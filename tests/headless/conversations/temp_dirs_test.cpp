// Private temporary folders: where they are made and with which mode, the
// refusal of a redirected parent, and what the purges and the recording
// deletion may touch.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/services/temp_dirs.hpp"
#include "lib/utils/file_size.hpp"
#include "tests/support/test_support.hpp"

namespace quarn {
namespace {
namespace fs = std::filesystem;

// Runs the temporary folder functions on real directories and checks the paths, modes and
// leftovers on disk. Functions that return a Task go through await, which runs the loop until the
// task completes and hands back its result, while the plain ones are called directly. Where the
// code picks the temp root itself, a TempRootScope must be alive before the call, so that creation
// and purges stay inside the test's own folder. The size formatting test at the end needs none of
// this.
template <typename T>
T await(Task<T> task) {
  auto shared = startShared(std::move(task));
  EXPECT_TRUE(test::runUntil([&] { return shared.isCompleted(); }));
  return shared.get();
}

// Points tempRoot() at a test folder for one test.
struct TempRootScope {
  explicit TempRootScope(const std::string& root) { setTempRootOverride(root); }
  // Running in the destructor, this also happens when an ASSERT leaves the test early, so the
  // override cannot leak into the next test. It clears the override and does not bring back an
  // earlier one, so scopes must not be nested.
  ~TempRootScope() { setTempRootOverride(""); }
};

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  // lstat reports on the path itself and not on a link's target. The mask drops the file type but
  // keeps the setuid, setgid and sticky bits, so comparing with 0700 also shows that those are
  // off.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(HandoffTempDir, PrivateFolderInTheRealParentEvenUnderAnOpenUmask) {
  test::TempDir base;
  const fs::path real = fs::path(base.path()) / "real";
  fs::create_directories(real);
  const fs::path link = fs::path(base.path()) / "tmp-link";
  fs::create_directory_symlink(real, link);

  // A umask of 0 takes no permission bits away, so the 0700 checked below has to come from the
  // folder maker itself. The umask belongs to the whole process and is put back before the checks.
  const mode_t old = ::umask(0);
  const std::string dir = await(openHandoffTempDir(link.string(), kMediaTempPrefix));
  ::umask(old);

  // The folder must be reported under the resolved parent and not under the link. The expected
  // side is made canonical too, as the base folder may itself be reached through a link.
  EXPECT_EQ(fs::path(dir).parent_path(), fs::canonical(real));
  EXPECT_TRUE(isGeneratedTempName(fs::path(dir).filename().string(), kMediaTempPrefix)) << dir;
  EXPECT_EQ(modeOf(dir), 0700u);

  // Two folders for the same prefix never share a name.
  const std::string second = makeHandoffTempDir(link.string(), kMediaTempPrefix);
  EXPECT_NE(second, dir);
}

TEST(HandoffTempDir, RefusesAParentSwappedForALinkAndLeavesNothingBehind) {
  test::TempDir base;
  const fs::path tmp = fs::path(base.path()) / "tmp";
  const fs::path elsewhere = fs::path(base.path()) / "elsewhere";
  fs::create_directories(tmp);
  fs::create_directories(elsewhere);
  // Swaps the parent in the middle of the call: the real folder moves aside and a link of the same
  // name leads elsewhere. A link that is there before the call is accepted, as the test above
  // shows, so only a change during the call exercises the refusal.
  detail::setHandoffAfterResolveHook([&] {
    fs::rename(tmp, fs::path(base.path()) / "tmp-moved");
    fs::create_directory_symlink(elsewhere, tmp);
  });
  try {
    makeHandoffTempDir(tmp.string(), kVoiceTempPrefix);
    ADD_FAILURE() << "a redirected parent was accepted";
  } catch (const TempDirError& e) {
    EXPECT_STREQ(e.what(), "Refusing to write decrypted media through a redirected temp directory");
  }
  // The hook captures local paths by reference and outlives this scope unless it is cleared here.
  detail::setHandoffAfterResolveHook(nullptr);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  EXPECT_THROW(makeHandoffTempDir((fs::path(base.path()) / "missing").string(), kMediaTempPrefix), TempDirError);
}

TEST(OutboundRecording, OwnFolderPerRecordingAndDeletionOnlyOfSuchFolders) {
  test::TempDir root;
  TempRootScope scope(root.path());
  const std::string path = await(outboundVoiceTempPath());
  const fs::path folder = fs::path(path).parent_path();
  EXPECT_TRUE(isGeneratedTempName(folder.filename().string(), kRecordingTempPrefix)) << path;
  EXPECT_EQ(folder.parent_path(), fs::canonical(root.path()));
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(fs::path(path).filename().string().rfind("voice_", 0), 0u);
  EXPECT_EQ(fs::path(path).extension(), ".wav");
  test::writeFile(path, "RIFF");
  await(deleteOutboundRecording(path));
  EXPECT_FALSE(fs::exists(folder));

  // Folders the recorder did not make keep everything but the file itself.
  const fs::path lookalike = fs::path(root.path()) / "quarn_records";
  // This folder has a proper generated name but is not directly under the temp root, while the
  // look-alike is under the root with the wrong name. Each fails one condition, so both must hold
  // before a whole folder is deleted.
  const fs::path outside = fs::path(root.path()) / "nested" / "quarn_rec-abc123";
  for (const fs::path& dir : {lookalike, outside}) {
    fs::create_directories(dir);
    test::writeFile((dir / "voice_1.wav").string(), "x");
    test::writeFile((dir / "other.txt").string(), "x");
    deleteOutboundRecordingNow((dir / "voice_1.wav").string());
    EXPECT_FALSE(fs::exists(dir / "voice_1.wav")) << dir;
    EXPECT_TRUE(fs::exists(dir / "other.txt")) << dir;
  }
  // An empty path and a recording that is already gone must both pass without an exception.
  deleteOutboundRecordingNow("");
  deleteOutboundRecordingNow((fs::path(root.path()) / "quarn_rec-zzzzzz" / "gone.wav").string());
}

TEST(TempDirPurge, TakesOnlyOwnGeneratedNamesAndNeverFollowsLinks) {
  test::TempDir root;
  test::TempDir outside;
  const fs::path r = root.path();
  const fs::path kept = fs::path(outside.path()) / "kept";
  fs::create_directories(kept);
  std::ofstream(kept / "precious.txt") << "x";

  fs::create_directories(r / "quarn_media-abc123" / "inner");
  std::ofstream(r / "quarn_media-abc123" / "inner" / "a.jpg") << "x";
  // This link sits inside a folder that will be purged, and the next one bears a generated name
  // itself. In both places the link must go while its target stays.
  fs::create_directory_symlink(kept, r / "quarn_media-abc123" / "link");
  fs::create_directory_symlink(kept, r / "quarn_voice-LINK01");
  std::ofstream(r / "quarn_voice-F1le00") << "x";
  // Look-alikes and names the folder maker never generates stay.
  for (const char* name : {"quarn_media", "quarn_records", "xquarn_media", "xquarn_media-abc123", "quarn_mediax-abc123",
                           "quarn_media-1", "quarn_media-abc12#", "quarn_rec-abc123"}) {
    fs::create_directories(r / name);
  }
  // Someone else's folder in a shared temporary directory.
  const bool canChown = ::geteuid() == 0;
  // The suffix "others" has six letters and passes the name check, so only the owner can save this
  // folder. Without root it still belongs to the test's user, and the check below is skipped.
  fs::create_directories(r / "quarn_media-others");
  if (canChown) {
    ASSERT_EQ(::chown((r / "quarn_media-others").c_str(), 65534, 65534), 0);
  }

  TempRootScope scope(r.string());
  await(purgeMediaTempDirs());

  // symlink_status looks at the entry itself. A plain exists would follow a link and answer for
  // its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(r / "quarn_media-abc123")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(r / "quarn_voice-LINK01")));
  EXPECT_FALSE(fs::exists(r / "quarn_voice-F1le00"));
  EXPECT_TRUE(fs::exists(kept / "precious.txt")) << "a link's target is never touched";
  for (const char* name : {"quarn_media", "quarn_records", "xquarn_media", "xquarn_media-abc123", "quarn_mediax-abc123",
                           "quarn_media-1", "quarn_media-abc12#", "quarn_rec-abc123"}) {
    EXPECT_TRUE(fs::exists(r / name)) << name;
  }
  if (canChown) {
    EXPECT_TRUE(fs::exists(r / "quarn_media-others"));
  }

  // The recording folder survived the media purge because each purge takes only its own prefixes.
  // Now it goes, while "quarn_records" still does not fit the pattern.
  await(purgeOutboundVoiceTempDirs());
  EXPECT_FALSE(fs::exists(r / "quarn_rec-abc123"));
  EXPECT_TRUE(fs::exists(r / "quarn_records"));

  test::ConsoleCapture console;
  // A root that cannot be listed is logged under the name passed in and does not throw. The
  // capture has to exist before this call to see the message.
  purgeTempDirsIn((r / "missing").string(), {kMediaTempPrefix}, "purgeMediaTempDirs");
  EXPECT_TRUE(console.contains("purgeMediaTempDirs: could not list the temp root: "));
}

TEST(FileSize, BinaryUnitsWithOneDecimal) {
  // The unit is chosen before rounding: 1048575 bytes are just under 1 MB, so they stay in KB and
  // round to 1024.0. Plain bytes get no decimal.
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},       {1536, "1.5 KB"},
      {32768, "32.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {33554432, "32.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFileSize(c.bytes), c.text) << c.bytes;
}

} // namespace
} // namespace quarn
