// Tapping a file tile (or "Share / save" in the viewer): safe content goes
// through a fresh private folder to the desktop's opener and the folder
// goes 20 s later; anything else is only exported as ".bin" after the user
// agrees.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/screens/conversations/logic/media_open.hpp"
#include "lib/services/attachment_opening.hpp"
#include "lib/services/temp_dirs.hpp"
#include "lib/utils/clock.hpp"
#include "tests/headless/link/link_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

// Runs saveAndOpenMedia with its outside effects replaced by recorders. Bytes, the prompt's
// answer, notices, the screen's life and the clock reach it through env(), while the process
// runner, the exporter and the temp root are global hooks set for each test. A test sets the
// fixture's fields, opens a message, then reads what was prompted, run, exported or said. Time
// moves only when a test advances the clock, so the folder's removal can be checked to the
// millisecond.
const std::string kPdf = "%PDF-1.4\nbody\n";

class MediaOpenTest : public ::testing::Test {
protected:
  TempDir root;
  FakeClock clock;
  // No value makes the fetch answer with a null pointer, which stands for bytes that cannot be
  // had.
  std::optional<std::string> media = kPdf;
  int fetches = 0;
  std::vector<SaveWithoutOpeningPrompt> prompts;
  bool answer = false;
  std::vector<CommsNotice> notices;
  bool screenAlive = true;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> filesAtRun; // what the opener found in the folder
  int exitStatus = 0;
  std::vector<std::pair<std::string, std::string>> exported;
  // Three outcomes: true is a finished save, false a cancelled dialog, and no value makes the
  // exporter throw.
  std::optional<bool> exportAnswer = true;
  AttachmentExporter savedExporter;

  void SetUp() override {
    setTempRootOverride(root.path());
    setAttachmentProcessRunner([this](std::vector<std::string> argv) -> Task<int> {
      runs.push_back(argv);
      // Read while the opener runs, since the folder is gone by the time a test has advanced the
      // clock. Argument 1 is the file's path, after the program's name.
      filesAtRun.push_back(readFile(argv.at(1)));
      return readyValue(exitStatus);
    });
    savedExporter = exportAttachmentFile;
    exportAttachmentFile = [this](std::vector<std::uint8_t> bytes, std::string name) -> Task<bool> {
      exported.emplace_back(std::string(bytes.begin(), bytes.end()), name);
      // This lambda is no coroutine, so the error leaves the call itself instead of arriving
      // through the returned task.
      if (!exportAnswer) throw StateError(kUseBinSentence);
      return readyValue(*exportAnswer);
    };
  }
  // The hooks outlive the fixture and their lambdas capture it, so leaving them set would let a
  // later test call into a destroyed object.
  void TearDown() override {
    setAttachmentProcessRunner(nullptr);
    exportAttachmentFile = savedExporter;
    setTempRootOverride("");
  }

  // The lambdas read the fixture's fields when called, so a change to media, answer or screenAlive
  // counts even after the env is built.
  MediaOpenEnv env() {
    MediaOpenEnv e;
    e.fetch = [this](std::string) -> Task<MediaBytesPtr> {
      ++fetches;
      return readyValue(media ? std::make_shared<const MediaBytes>(media->begin(), media->end()) : MediaBytesPtr());
    };
    e.confirm = [this](SaveWithoutOpeningPrompt p) -> Task<bool> {
      prompts.push_back(p);
      return readyValue(answer);
    };
    e.notice = [this](const CommsNotice& n) { notices.push_back(n); };
    e.alive = [this]() { return screenAlive; };
    e.clock = &clock;
    return e;
  }

  Message fileMessage(std::optional<std::string> name, std::string id = "m1") {
    Message m;
    m.id = std::move(id);
    m.attachmentType = "file";
    m.attachmentName = std::move(name);
    return m;
  }

  // A failed ASSERT here ends only this helper; the calling test goes on to its own checks.
  void openFile(const Message& m) { ASSERT_TRUE(finish(startTask(saveAndOpenMedia(env(), m)))); }

  // Lists the names directly under the temp root; a root that cannot be opened gives an empty
  // list.
  std::vector<std::string> mediaFolders() const {
    std::vector<std::string> out;
    GDir* dir = g_dir_open(root.path().c_str(), 0, nullptr);
    while (const gchar* name = dir ? g_dir_read_name(dir) : nullptr) out.push_back(name);
    if (dir) g_dir_close(dir);
    return out;
  }
};

TEST_F(MediaOpenTest, ASafeFileOpensFromAPrivateFolderThatGoesTwentySecondsLater) {
  // The folder must go whether the opener succeeds or fails. The second round relies on the first
  // having emptied the root, or it would find two folders.
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    exitStatus = status;
    runs.clear();
    notices.clear();
    openFile(fileMessage("Report.PDF"));
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(mediaFolders().size(), 1u);
    const std::string folder = root.file(mediaFolders()[0]);
    EXPECT_TRUE(mediaFolders()[0].starts_with("quarn_media-"));
    // The extension is lowercased and the rest of the name kept: "Report.PDF" becomes
    // "Report.pdf".
    EXPECT_EQ(runs[0], (std::vector<std::string>{"xdg-open", folder + "/Report.pdf"}));
    EXPECT_EQ(filesAtRun.back(), kPdf);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Masking with 0777 drops the file type bits. Only the owner may enter the folder, and only
    // the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder + "/Report.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (status == 0) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].text, "Failed to open: Bad state: The attachment could not be opened");
    }

    // One millisecond short of its life the folder is still there; the next one removes it.
    clock.advance(kHandoffFolderLifeMs - 1);
    EXPECT_EQ(mediaFolders().size(), 1u);
    clock.advance(1);
    EXPECT_TRUE(mediaFolders().empty());
  }
}

TEST_F(MediaOpenTest, DisguisedOrNamelessFilesAreOnlyOfferedAsBinExports) {
  // The prefix moves the PDF header away from the start, so the content no longer bears out the
  // .pdf name.
  media = "MZ\x90" + kPdf;
  // The export name is built from the message id, not the claimed name, and the slash becomes an
  // underscore: "id/42" gives "file_id_42.bin".
  openFile(fileMessage("invoice.pdf", "id/42"));
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].title, "Save attachment without opening?");
  EXPECT_EQ(prompts[0].body,
            "Claimed extension: .pdf. This file type or content is not supported for direct opening. Save it as "
            "\"file_id_42.bin\" only if you trust its source. Quarn will not open this file.");
  // Cancel: nothing written, nothing opened, nothing said.
  EXPECT_TRUE(exported.empty());
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(mediaFolders().empty());

  answer = true;
  openFile(fileMessage("invoice.pdf", "id/42"));
  ASSERT_EQ(exported.size(), 1u);
  // The bytes are exported unchanged, prefix included, under the very name the prompt showed.
  EXPECT_EQ(exported[0], (std::pair<std::string, std::string>{*media, "file_id_42.bin"}));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (CommsNotice{"Attachment saved without opening", 4000}));

  // A cancelled save dialog says nothing; a refused name says why.
  exportAnswer = false;
  openFile(fileMessage("invoice.pdf", "id/42"));
  // Still the one notice from the finished save above, as the list is not cleared in between.
  EXPECT_EQ(notices.size(), 1u);
  exportAnswer = std::nullopt;
  openFile(fileMessage("invoice.pdf", "id/42"));
  EXPECT_EQ(notices.back().text, "Failed to open: Bad state: Use a .bin extension to save this attachment");

  // Without a name even a real PDF is not opened.
  media = kPdf;
  prompts.clear();
  openFile(fileMessage(std::nullopt, "7"));
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].body.find("Claimed extension: unknown or disguised."), std::string::npos);
  EXPECT_NE(prompts[0].body.find("\"file_7.bin\""), std::string::npos);
  // Holds for the whole test: runs is never cleared, so none of the opens above started a program.
  EXPECT_TRUE(runs.empty());
}

TEST_F(MediaOpenTest, MissingBytesAndAGoneScreen) {
  media.reset();
  openFile(fileMessage("report.pdf"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (CommsNotice{"File not available", 4000}));
  EXPECT_TRUE(runs.empty());

  // The screen went while the dialog was up: the answer is not acted on.
  media = "MZ";
  answer = true;
  notices.clear();
  // openFile builds its own env, so a changed confirm has to be passed to the task directly.
  MediaOpenEnv e = env();
  e.confirm = [this](SaveWithoutOpeningPrompt) -> Task<bool> {
    // The flag drops before the yes is returned, so the check that matters is the one made after
    // the prompt.
    screenAlive = false;
    return readyValue(true);
  };
  ASSERT_TRUE(finish(startTask(saveAndOpenMedia(e, fileMessage("report.pdf")))));
  EXPECT_TRUE(exported.empty());
  EXPECT_TRUE(notices.empty());
}

} // namespace
} // namespace quarn::test
