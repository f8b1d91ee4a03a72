/*
 * Tests FileExists against real files in a temporary folder. Each test gets its own folder, named
 * from the process id and the test name, so runs do not collide. TearDown gives the owner full
 * rights before removing the tree. The cases show FileExists is true only when the path's status
 * can be read through any symlinks.
 */
#include "utils/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace hullwatch::utils {
namespace {

class FileExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("utils-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(FileExistsTest, TrueOnlyWhenTheStatusCanBeRead) {
  std::ofstream(dir_ / "a.yaml") << "port: 1\n";
  // The link target is never created, so following the link fails.
  std::filesystem::create_symlink(dir_ / "gone", dir_ / "dangling");
  struct Case {
    std::filesystem::path path;
    bool exists;
  } cases[] = {
      {dir_ / "a.yaml", true},
      {dir_, true},
      {dir_ / "missing.yaml", false},
      {dir_ / "missing" / "a.yaml", false},
      {dir_ / "a.yaml" / "x", false},
      {dir_ / "dangling", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path.string()), c.exists);
  }
}

TEST_F(FileExistsTest, FalseWithoutPermissionToSearchTheFolder) {
  // Root ignores missing search permission, so the file would still be found.
  if (::geteuid() == 0) GTEST_SKIP() << "root may search any folder";
  std::filesystem::create_directories(dir_ / "locked");
  std::ofstream(dir_ / "locked" / "a.yaml") << "port: 1\n";
  // With no permissions the folder cannot be searched, so the existing file inside cannot be
  // looked up.
  std::filesystem::permissions(dir_ / "locked", std::filesystem::perms::none);
  EXPECT_FALSE(FileExists((dir_ / "locked" / "a.yaml").string()));
  // Restored so that TearDown can remove the locked folder.
  std::filesystem::permissions(dir_ / "locked", std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace hullwatch::utils
