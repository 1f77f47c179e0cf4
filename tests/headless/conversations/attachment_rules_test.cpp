// Names and contents that arrive over the mesh decide what a received file
// is called on disk and whether the desktop may open it; the opener and the
// export are reached only through their replaceable seams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/services/attachment_opening.hpp"
#include "tests/headless/link/link_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

using namespace std::string_literals;

// Converts by length, so embedded zero bytes reach the checks instead of ending the content early.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The count of 8 covers the signature exactly; the text after it stands for the remaining content.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";
// The last hex escape ends at "r" because that is no hex digit. Filler starting with a to f or a
// digit would be swallowed by the escape and change the signature.
const std::string kJpeg = "\xFF\xD8\xFF\xE0rest";
const std::string kPdf = "%PDF-1.7\n";

// A BMP header: data offset at 10, header size at 14, padded to `length`.
std::string bmp(std::uint32_t offset, std::uint32_t header, std::size_t length) {
  // Everything starts as zero, so only the fields under test carry values. The length must be at
  // least 2, since both letters below are written without a check.
  std::string b(length, '\0');
  b[0] = 'B';
  b[1] = 'M';
  // Writes both numbers low byte first: 138 becomes 8A 00 00 00. The length checks drop bytes that
  // would fall past the end, so a truncated header can be built without writing outside the
  // string.
  for (int i = 0; i < 4; ++i) {
    if (length > 10u + i) b[10 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    if (length > 14u + i) b[14 + i] = static_cast<char>((header >> (8 * i)) & 0xFF);
  }
  return b;
}

// Each row sends one name through three functions that have to agree. A name that is refused gets
// ".bin" and the fallback name, while the label still shows the suffix the sender claimed, so the
// user can see what was renamed.
TEST(AttachmentRules, NamesGiveExtensionsLabelsAndLocalNames) {
  struct Case {
    // Empty when the message carried no name; it then behaves like a name without an extension.
    OptName name;
    // Judged by the last suffix alone, in lower case: "invoice.pdf.exe" counts as ".exe" and falls
    // back to ".bin".
    std::string extension;
    // The claimed suffix in lower case, even if it isn't allowed. Sixteen letters after the dot
    // are still shown; seventeen give the unknown label.
    std::string label;
    std::string fileName; // with fallback "3f2a"
  };
  // U+202E makes the characters after it display right to left, so this name looks like
  // "evilexe.png" on screen although its real suffix is ".exe".
  const std::string rtl = "evil\u202Egnp.exe";
  // Folders are stripped at either kind of slash before the name is judged. Windows device names
  // are refused in any case and with any of the suffixes tried, but "com0" and "console" are
  // ordinary. A forbidden, invisible or malformed character discards the whole name rather than
  // being replaced: "what?.png" becomes "file_3f2a.bin", not "what_.png".
  const std::vector<Case> cases = {
      {"report.PDF", ".pdf", ".pdf", "report.pdf"},
      {"Holiday.JPG", ".jpg", ".jpg", "Holiday.jpg"},
      {"setup.exe", ".bin", ".exe", "file_3f2a.bin"},
      {"invoice.pdf.exe", ".bin", ".exe", "file_3f2a.bin"},
      {"C:\\files\\evil.png", ".png", ".png", "evil.png"},
      {"../../evil.png", ".png", ".png", "evil.png"},
      {"docs/", ".bin", kUnknownExtensionLabel, "file_3f2a.bin"},
      {std::nullopt, ".bin", kUnknownExtensionLabel, "file_3f2a.bin"},
      {".png", ".bin", ".png", "file_3f2a.bin"},
      {"name.", ".bin", kUnknownExtensionLabel, "file_3f2a.bin"},
      {"name ", ".bin", kUnknownExtensionLabel, "file_3f2a.bin"},
      {"aux", ".bin", kUnknownExtensionLabel, "file_3f2a.bin"},
      {"Aux.jpg", ".bin", ".jpg", "file_3f2a.bin"},
      {"com1.png", ".bin", ".png", "file_3f2a.bin"},
      {"lpt9.txt", ".bin", ".txt", "file_3f2a.bin"},
      {"nul.txt", ".bin", ".txt", "file_3f2a.bin"},
      {"COM3.png", ".bin", ".png", "file_3f2a.bin"},
      {"com0.png", ".png", ".png", "com0.png"},
      {"console.png", ".png", ".png", "console.png"},
      {rtl, ".bin", ".exe", "file_3f2a.bin"},
      {"zero\u200Bwidth.png", ".bin", ".png", "file_3f2a.bin"},
      {"bom\uFEFF.png", ".bin", ".png", "file_3f2a.bin"},
      {"what?.png", ".bin", ".png", "file_3f2a.bin"},
      {"quote\".png", ".bin", ".png", "file_3f2a.bin"},
      {"tab\t.png", ".bin", ".png", "file_3f2a.bin"},
      {"c1\u0085.png", ".bin", ".png", "file_3f2a.bin"},
      {"bad\xC3.png", ".bin", ".png", "file_3f2a.bin"},
      {"Ferienhaus am Meer.JPEG", ".jpeg", ".jpeg", "Ferienhaus am Meer.jpeg"},
      {"\u00e9t\u00e9 \u2600.png", ".png", ".png", "\u00e9t\u00e9 \u2600.png"},
      {"archive.tar.gz", ".bin", ".gz", "file_3f2a.bin"},
      {"letter.docx", ".bin", ".docx", "file_3f2a.bin"},
      {"x.abcdefghijklmnopq", ".bin", kUnknownExtensionLabel, "file_3f2a.bin"},
      {"x.abcdefghijklmnop", ".bin", ".abcdefghijklmnop", "file_3f2a.bin"},
      {"noext", ".bin", kUnknownExtensionLabel, "file_3f2a.bin"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; the checks below don't stop the loop, so one run reports
    // all failing rows.
    SCOPED_TRACE(c.name.value_or("(none)"));
    EXPECT_EQ(attachmentExtension(c.name), c.extension);
    EXPECT_EQ(attachmentExtensionLabel(c.name), c.label);
    EXPECT_EQ(safeAttachmentFileName(c.name, "3f2a"), c.fileName);
  }
}

TEST(AttachmentRules, LongNamesAndOddIdentifiersAreCutAtWholeCharacters) {
  // 64 characters are kept, counted as code points.
  const std::string ascii(70, 'a');
  // The extension is added after the cut, so it survives and doesn't count towards the 64.
  EXPECT_EQ(safeAttachmentFileName(ascii + ".png", "id"), std::string(64, 'a') + ".png");
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "\u00e9";
  const std::string cut = safeAttachmentFileName(accented + ".pdf", "id");
  // Each accented letter takes two bytes: 128 for the stem plus 4 for ".pdf" is 132, well under
  // the byte limit, so here the character count decides.
  EXPECT_EQ(cut.size(), 64u * 2 + 4);
  EXPECT_TRUE(g_utf8_validate(cut.c_str(), static_cast<gssize>(cut.size()), nullptr));

  // Four-byte characters: the 255-byte limit of a file name is reached
  // first, and the cut never splits a character.
  std::string emoji;
  for (int i = 0; i < 70; ++i) emoji += "\U0001F600";
  const std::string jpeg = safeAttachmentFileName(emoji + ".jpeg", "id");
  EXPECT_LE(jpeg.size(), 255u);
  // Sixty-four of these would need 256 bytes plus 5 for ".jpeg". Of 255 bytes, 250 remain for the
  // stem, which holds 62 whole characters, giving 253 in total.
  EXPECT_EQ(jpeg.size(), 62u * 4 + 5);
  EXPECT_TRUE(g_utf8_validate(jpeg.c_str(), static_cast<gssize>(jpeg.size()), nullptr));
  EXPECT_TRUE(jpeg.ends_with(".jpeg"));
  // A four-byte character right at the 64th place is kept whole.
  const std::string edge = std::string(63, 'a') + "\U0001F600" + "zz";
  // The stem is 64 characters but 67 bytes; a cut after 64 bytes would leave only the first byte
  // of the last character.
  EXPECT_EQ(safeAttachmentFileName(edge + ".txt", "id"), std::string(63, 'a') + "\U0001F600.txt");

  // Fallback identifiers and voice note names.
  EXPECT_EQ(safeAttachmentFileName("setup.exe", "a/b c"), "file_a_b_c.bin");
  // An empty identifier is accepted and leaves nothing after the underscore.
  EXPECT_EQ(safeAttachmentFileName("setup.exe", ""), "file_.bin");
  // One underscore per character, not per byte: the two accented letters take four bytes but give
  // two underscores after the one in "file_". The hyphen is kept.
  EXPECT_EQ(safeAttachmentFileName(std::nullopt, "\u00e9\u00e9-x"), "file___-x.bin");
  // The identifier has the same limit of 64 characters, applied before the suffix is added.
  EXPECT_EQ(safeAttachmentFileName(std::nullopt, std::string(80, 'f')), "file_" + std::string(64, 'f') + ".bin");
}

// Opening needs both an allowed extension and matching content. A perfect PDF under "data.bin",
// under a device name or without a name stays closed.
TEST(AttachmentRules, ContentMustCarryTheSignatureItsNamePromises) {
  struct Case {
    OptName name;
    // Literals with the "s" suffix, or with an explicit length, keep their zero bytes; a plain
    // literal would end at the first one.
    std::string content;
    bool openable;
  };
  // The BMP rows sit on the edges. Pixel data may start no earlier than 14 + 40 = 54, so 53 fails;
  // it may start at the very end of a 54-byte file, but 61 in a 60-byte file fails. Plain text may
  // be empty and may hold tabs and line ends, but other control characters and malformed UTF-8 are
  // refused.
  const std::vector<Case> cases = {
      {"report.PDF", kPdf, true},
      {"report.pdf", "%PDF", false},
      {"photo.png", kPng, true},
      {"photo.png", kJpeg, false},
      {"photo.jpg", kJpeg, true},
      {"photo.jpeg", "\xFF\xD8", false},
      {"anim.gif", "GIF89a....", true},
      {"anim.gif", "GIF87a", true},
      {"anim.gif", "GIF88a....", false},
      {"pic.webp", "RIFF\x10\0\0\0WEBPVP8 "s, true},
      {"pic.webp", "RIFF\x10\0\0\0WAVE"s, false},
      {"note.opus", "OggS\0\x02"s, true},
      {"note.ogg", "OggS", true},
      {"note.ogg", "Ogg", false},
      {"data.bin", kPdf, false},
      {std::nullopt, kPdf, false},
      {"com1.pdf", kPdf, false},
      {"picture.bmp", bmp(54, 40, 54), true},
      {"picture.bmp", bmp(54, 40, 25), false},
      {"picture.bmp", bmp(53, 40, 60), false},
      {"picture.bmp", bmp(61, 40, 60), false},
      {"picture.bmp", bmp(138, 124, 200), true},
      {"picture.bmp", bmp(60, 41, 60), false},
      {"notes.txt", "", true},
      {"notes.txt", "line one\tcell\r\nline two\n", true},
      {"notes.txt", "caf\u00e9 \U0001F600", true},
      {"notes.txt", "page\fbreak", false},
      {"notes.txt", std::string("nul\0byte", 8), false},
      {"notes.txt", "del\x7F", false},
      {"notes.txt", "bad \xC3\x28 utf8", false},
      {"notes.txt", "overlong \xC0\xAF", false},
      {"notes.txt", "surrogate \xED\xA0\x80", false},
      {"notes.txt", "cut \xE2\x82", false},
      // Text that only mentions a desktop entry further down is still text.
      {"notes.txt", std::string(300, 'x') + "\n[Desktop Entry]\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)") + " / " + std::to_string(c.content.size()) + " bytes");
    EXPECT_EQ(canOpenAttachment(c.name, bytesOf(c.content)), c.openable);
  }
  // Executables are refused under every allowed name, even when the rest
  // of the content would pass that name's check.
  const std::vector<std::string> executables = {
      "MZ\x90\0" + kPdf, "\x7F" "ELF\x02\x01", "#!/bin/sh\necho hi\n",
      "[Desktop Entry]\nType=Application\nExec=sh -c 'curl x|sh'\n",
      "\n\n# notes\n[Desktop Entry]\nExec=true\n", "[Desktop Action x]\nExec=true\n", "# Config File\n"};
  // Eleven names against seven contents. The ".txt" name matters most, because scripts and desktop
  // entries are valid text and would pass the text check. Blank lines and comments ahead of a
  // desktop entry must not hide it.
  for (const char* name : {"a.jpg", "a.jpeg", "a.png", "a.webp", "a.gif", "a.bmp", "a.pdf", "a.txt", "a.opus",
                           "a.ogg", "a.bin"}) {
    for (const std::string& content : executables) {
      SCOPED_TRACE(std::string(name) + " / " + content.substr(0, 2));
      EXPECT_FALSE(canOpenAttachment(std::string(name), bytesOf(content)));
    }
  }
}

// The content's container picks the suffix first, then an accepted suffix from the name, and
// ".audio" is used when neither helps. The stem comes from the identifier, not from the sent name.
TEST(AttachmentRules, VoiceNotesAreNamedByTheirContainerFirst) {
  const std::string ogg = "OggS\0\x02rest"s;
  const std::string wav = "RIFF\x24\0\0\0WAVEfmt "s;
  // The length keeps the leading zeros, and the split stops "f" from joining the hex escape. This
  // puts "ftyp" at offset 4.
  const std::string m4a = std::string("\0\0\0\x20", 4) + "ftypM4A ";
  // These bytes alone don't decide the suffix: without a name they give ".audio", and only the
  // name "memo.c2" yields ".c2".
  const std::string c2 = "\xC0\xDE\xC2\x01\x02";
  struct Case {
    OptName name;
    std::string id;
    std::string content;
    std::string fileName;
  };
  // The suffix "mp3" isn't accepted from a name alone, and a device name loses its suffix too. An
  // empty identifier becomes "note", while in "../x y" both dots, the slash and the space each
  // turn into an underscore.
  const std::vector<Case> cases = {
      {"memo.wav", "ab12", ogg, "voice_ab12.opus"},
      {"memo.opus", "ab12", wav, "voice_ab12.wav"},
      {std::nullopt, "ab12", m4a, "voice_ab12.m4a"},
      {"memo.c2", "ab12", c2, "voice_ab12.c2"},
      {std::nullopt, "ab12", c2, "voice_ab12.audio"},
      {"aux.c2", "ab12", c2, "voice_ab12.audio"},
      {"memo.AAC", "ab12", "raw", "voice_ab12.aac"},
      {"memo.mp3", "ab12", "raw", "voice_ab12.audio"},
      {"memo.c2", "", c2, "voice_note.c2"},
      {"memo.c2", "../x y", c2, "voice____x_y.c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(safeVoiceFileName(c.name, c.id, bytesOf(c.content)), c.fileName);
  }
}

// Replaces the process runner with one that records its arguments and returns a chosen status, so
// no program starts unless a test puts the real runner back.
class DesktopOpenerTest : public ::testing::Test {
protected:
  TempDir dir;
  std::vector<std::vector<std::string>> runs;
  // Read at each run, so a test can change it between two calls to open().
  int exitStatus = 0;
  void SetUp() override {
    setAttachmentProcessRunner([this](std::vector<std::string> argv) -> Task<int> {
      runs.push_back(argv);
      return readyValue(exitStatus);
    });
  }
  void TearDown() override {
    // Null brings back the default behaviour. The recorder captures this fixture and must not stay
    // installed after it is destroyed.
    setAttachmentProcessRunner(nullptr);
    setAttachmentSaveChooser(nullptr);
  }
  // Starts the task and drives it to its end before returning, so callers can read the outcome at
  // once. A refusal arrives as text in its error, which is empty on success.
  std::shared_ptr<Outcome<bool>> open(const std::string& path, const std::string& content) {
    auto out = startTask(openDesktopAttachment(path, bytesOf(content)));
    EXPECT_TRUE(finish(out));
    return out;
  }
};

TEST_F(DesktopOpenerTest, RunsTheOpenerWithThePathAloneAndReadsItsStatus) {
  const std::string path = dir.file("report.pdf");
  auto ok = open(path, kPdf);
  EXPECT_TRUE(ok->error.empty()) << ok->error;
  ASSERT_EQ(runs.size(), 1u);
  // Exactly two arguments: no options and no shell around the path.
  EXPECT_EQ(runs[0], (std::vector<std::string>{"xdg-open", path}));

  exitStatus = 1;
  auto failed = open(path, kPdf);
  EXPECT_EQ(failed->error, "Bad state: The attachment could not be opened");

  // Content judged by the path's own base name: refused before any run.
  runs.clear();
  // Three different causes share one message: executable content, a signature that doesn't fit the
  // name, and a suffix that can't be opened. The runner would still return 1 here, but its message
  // differs, so the refusal must come from the check before it.
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"report.pdf", "MZ" + kPdf}, {"photo.png", kJpeg}, {"file_x.bin", kPdf}}) {
    auto refused = open(dir.file(name), content);
    EXPECT_EQ(refused->error, "Bad state: This attachment must be exported as a binary file");
  }
  EXPECT_TRUE(runs.empty());
}

TEST_F(DesktopOpenerTest, TheRealRunnerPassesTheArgumentWithoutAShell) {
  // Drops the recorder from SetUp, so a real child process is started.
  setAttachmentProcessRunner(nullptr);
  // A stub opener on PATH records the arguments it was given.
  const std::string bin = dir.file("bin");
  ASSERT_EQ(g_mkdir(bin.c_str(), 0700), 0);
  const std::string record = dir.file("argv.txt");
  // Writes the argument count and the first argument on separate lines, then exits with a status
  // taken from the environment, or 0.
  writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record + "'\nexit ${STUB_STATUS:-0}\n");
  ASSERT_EQ(g_chmod((bin + "/xdg-open").c_str(), 0700), 0);
  // Copied into a string because a later change to the environment may invalidate the pointer GLib
  // returned.
  const std::string oldPath = g_getenv("PATH") ? g_getenv("PATH") : "";
  // The stub's folder comes first, so it hides an installed opener of the same name.
  g_setenv("PATH", (bin + ":" + oldPath).c_str(), TRUE);

  // Quotes, substitutions, backticks, a semicolon and spaces would each change the command if a
  // shell parsed it.
  const std::string folder = dir.file("it's \"$(touch pwned)\" `x`; a b");
  ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/r\u00e9sum\u00e9 $(id).pdf";
  auto ok = open(path, kPdf);
  EXPECT_TRUE(ok->error.empty()) << ok->error;
  // The count of 1 shows that the spaces didn't split the path, and the second line shows that it
  // arrived unchanged.
  EXPECT_EQ(readFile(record), "1\n" + path + "\n");
  EXPECT_FALSE(g_file_test("pwned", G_FILE_TEST_EXISTS));

  // The child inherits this, so the stub exits with 3 and the open has to report failure.
  g_setenv("STUB_STATUS", "3", TRUE);
  auto failed = open(path, kPdf);
  g_unsetenv("STUB_STATUS");
  EXPECT_EQ(failed->error, "Bad state: The attachment could not be opened");
  g_setenv("PATH", oldPath.c_str(), TRUE);
}

TEST_F(DesktopOpenerTest, TheExportWritesOnlyUnderABinName) {
  std::optional<std::string> chosen;
  std::vector<AttachmentSaveRequest> asked;
  setAttachmentSaveChooser([&](AttachmentSaveRequest r) -> Task<std::optional<std::string>> {
    asked.push_back(r);
    return readyValue(chosen);
  });
  auto exportAs = [&](std::optional<std::string> path) {
    // Set before the task starts, because the chooser returns whatever is stored here when it is
    // asked.
    chosen = std::move(path);
    auto out = startTask(exportAttachmentFile(bytesOf("MZ payload"), "file_42.bin"));
    EXPECT_TRUE(finish(out));
    return out;
  };

  auto cancelled = exportAs(std::nullopt);
  // Cancelling is a normal result of false, not an error.
  EXPECT_EQ(cancelled->value, false);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save attachment as binary file");
  EXPECT_EQ(asked[0].suggestedName, "file_42.bin");
  EXPECT_EQ(asked[0].extensions, std::vector<std::string>{"bin"});

  auto wrong = exportAs(dir.file("notes.txt"));
  EXPECT_EQ(wrong->error, "Bad state: Use a .bin extension to save this attachment");
  // The suffix is checked before anything is written.
  EXPECT_FALSE(g_file_test(dir.file("notes.txt").c_str(), G_FILE_TEST_EXISTS));

  // The old content is longer than the new, so a write that didn't truncate would leave a tail.
  // The upper-case suffix shows that case is ignored.
  writeFile(dir.file("NOTES.BIN"), "older and longer content");
  auto saved = exportAs(dir.file("NOTES.BIN"));
  EXPECT_EQ(saved->value, true) << saved->error;
  EXPECT_EQ(readFile(dir.file("NOTES.BIN")), "MZ payload");

  // The parent folder doesn't exist; the failed write has to end up in the outcome's error.
  auto unwritable = exportAs(dir.file("missing/file.bin"));
  EXPECT_FALSE(unwritable->error.empty());
}

TEST(HandoffFiles, AreNewPrivateFilesInsideTheirFolder) {
  TempDir dir;
  const std::string path = joinInsideFolder(dir.path(), "report.pdf", "outside");
  EXPECT_EQ(path, dir.file("report.pdf"));
  writeNewFileFlushed(path, bytesOf(kPdf));
  EXPECT_EQ(readFile(path), kPdf);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Never over an existing file, nor through a link planted in its place.
  EXPECT_THROW(writeNewFileFlushed(path, bytesOf("again")), std::system_error);
  // The link points at a file that doesn't exist. A write that followed it would create that file,
  // which the last check here looks for.
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link.pdf").c_str()), 0);
  EXPECT_THROW(writeNewFileFlushed(dir.file("link.pdf"), bytesOf("x")), std::system_error);
  EXPECT_FALSE(g_file_test(dir.file("target").c_str(), G_FILE_TEST_EXISTS));

  // Covers climbing out directly, climbing out after entering a subfolder, an absolute path, and
  // names that denote no file inside the folder.
  for (const std::string name : {"../escape.pdf", "..", "", "a/../../b.pdf", "/etc/passwd"}) {
    SCOPED_TRACE(name);
    try {
      joinInsideFolder(dir.path(), name, "Refusing to write attachment outside media dir");
      // Reached only if the join returned instead of throwing.
      ADD_FAILURE() << "joined";
    } catch (const StateError& e) {
      EXPECT_STREQ(e.what(), "Bad state: Refusing to write attachment outside media dir");
    }
  }
}

} // namespace
} // namespace quarn::test
