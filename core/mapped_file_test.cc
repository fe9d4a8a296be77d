#include "core/mapped_file.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform.h"
#include "tests/helpers/test_util.h"

namespace {

// The bytes stay the file's after the mapping moved, after the file was
// renamed and after pages were given back; a file that cannot be mapped
// gives no bytes.
TEST(MappedFileTest, BytesSurviveMoveRenameAndForget) {
  testutil::TempDir tmp;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += std::to_string(i) + '\n';  // several pages
  testutil::WriteFile(tmp.Path("a"), content);
  MappedFile moved;
  {
    platform::File f = platform::Open(tmp.Path("a"), platform::OpenMode::Read);
    MappedFile m;
    ASSERT_TRUE(m.Map(f, content.size()));
    moved = std::move(m);
    EXPECT_FALSE(m.IsMapped());
  }
  ASSERT_TRUE(platform::RenameNoReplace(tmp.Path("a"), tmp.Path("b")));
  EXPECT_EQ(moved.bytes(), content);
  moved.Forget(content.size() - 10);
  moved.Forget(content.size() * 2);
  EXPECT_EQ(moved.bytes(), content);
  moved.Unmap();
  EXPECT_TRUE(moved.bytes().empty());

  platform::File closed;
  MappedFile none;
  EXPECT_FALSE(none.Map(closed, 10));
  EXPECT_FALSE(none.IsMapped());
}

}  // namespace
