// Bounded reads of picked files: a FIFO or a device must neither hang the
// caller nor be read without end.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "lib/utils/file_read.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

TEST(FileRead, ReadsNothingBeyondTheCapAndRefusesWhatIsNotARegularFile) {
  TempDir dir;
  writeFile(dir.file("small"), "abc");
  writeFile(dir.file("exact"), "abcd");
  writeFile(dir.file("large"), std::string(100000, 'x'));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

  struct Case {
    std::string name;
    bool gives;
    std::size_t size;
    bool overCap;
  };
  for (const Case& c : {Case{"small", true, 3, false}, Case{"exact", true, 4, false}, Case{"large", true, 0, true},
                        Case{"fifo", false, 0, false}, Case{"missing", false, 0, false}, Case{".", false, 0, false}}) {
    SCOPED_TRACE(c.name);
    bool over = true;
    std::string error;
    const auto bytes = readFileCapped(c.name == "." ? dir.path() : dir.file(c.name), 4, &over, &error);
    EXPECT_EQ(bytes.has_value(), c.gives);
    if (bytes) {
      EXPECT_EQ(bytes->size(), c.size);
      EXPECT_EQ(over, c.overCap);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }

  // A file that tells no size (as the kernel's do) is read to one byte past the cap.
  bool over = false;
  const auto status = readFileCapped("/proc/self/status", 4, &over);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->size(), 5u);
  EXPECT_TRUE(over);
}

} // namespace
} // namespace quarn::test
