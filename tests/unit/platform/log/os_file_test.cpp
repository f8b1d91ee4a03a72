/*
 * Checks that OsFile remembers it was closed. A second Close must return an error rather than
 * close whatever file has since been given the same descriptor number.
 */
#include "platform/log/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace hullwatch::platform::log {
namespace {

using testkit::ReadFile;

TEST(OsFile, SecondCloseOfAFileLeavesAReusedDescriptorAlone) {
  testkit::TempDir dir("hw-osfile");
  auto a = OsFile::Open(dir / "a", O_WRONLY | O_CREAT, 0644);
  ASSERT_TRUE(a);
  int fd = a->fd();
  ASSERT_TRUE(a->Close());
  auto b = OsFile::Open(dir / "b", O_WRONLY | O_CREAT, 0644);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->fd(), fd);  // the number is reused at once

  // The repeated close names a's path in its error, and b's descriptor keeps working afterwards.
  auto again = a->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "close " + (dir / "a") + ": file already closed");
  EXPECT_TRUE(b->Write("still open").status);
  EXPECT_EQ(ReadFile(dir / "b"), "still open");
}

}  // namespace
}  // namespace hullwatch::platform::log
