/*
 * Checks the rotating log file writer through its public calls. NewFileRotator takes a path, a
 * size limit, an age limit and a fake clock, and each Write first decides whether to rotate and
 * then appends the line. Rotation renames the current file to .1 and moves older numbered files up
 * by one, keeping .1 to .4. Tests steer time through the fixture's clock_ and read the resulting
 * files from disk, so each case follows the order construct, write, change clock or disk, write
 * again. Permission cases run as an unprivileged user because root ignores folder modes.
 */
#include "logger/filerotator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "rotator_fixture.h"

namespace hullwatch::logger {
namespace {

using namespace std::chrono_literals;
using testing::Exists;
using testing::ReadFile;
using testing::RunUnprivileged;
using testing::WriteFile;

// Largest values, so a case that tests one limit never trips the other.
constexpr int64_t kNoSizeLimit = std::numeric_limits<int64_t>::max();
constexpr std::chrono::nanoseconds kNoAgeLimit = std::chrono::nanoseconds::max();

class Rotator : public testing::TempDirTest {
 protected:
  // Passes the fixture's fake clock, so the tests decide every time reading the rotator makes.
  std::unique_ptr<FileRotator> Make(int64_t max_size, std::chrono::nanoseconds max_age,
                                    const std::string& name = "app.log") {
    return NewFileRotator(Path(name), max_size, max_age, clock_);
  }
  // Every file of the set that exists, by suffix ("" for the current file), with its content.
  std::map<std::string, std::string> Set(const std::string& name = "app.log") {
    std::map<std::string, std::string> files;
    if (Exists(Path(name))) files[""] = ReadFile(Path(name));
    // Looks one suffix past .4, so a rotation that kept a fifth old file would show up in the map.
    for (int i = 1; i <= 5; ++i) {
      std::string p = RotatedPath(Path(name), i);
      if (Exists(p)) files["." + std::to_string(i)] = ReadFile(p);
    }
    return files;
  }
  static void WriteOk(FileRotator& r, const std::string& line) {
    // Asserts rather than expects, so a failed write stops the test before the result is
    // dereferenced; a successful write must report the whole line's length.
    auto n = r.Write(line);
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, line.size());
  }
};

using Files = std::map<std::string, std::string>;

TEST_F(Rotator, ConstructionCreatesTheFolderButNotTheFile) {
  // Fixes the umask so the expected 0755 mode of the new folders does not depend on the runner's
  // umask; it is restored straight after construction.
  mode_t old = umask(022);
  auto r = Make(kNoSizeLimit, kNoAgeLimit, "a/b/app.log");
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(Path("a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(Exists(Path("a/b/app.log")));

  WriteOk(*r, "first\n");
  EXPECT_EQ(ReadFile(Path("a/b/app.log")), "first\n");
}

// The limit is compared with the size before each write, and rotation happens only when the size
// is above it. A 10-byte first line leaves the size at 10, which is not above 10, so "next" is
// appended; an 11-byte first line makes the next write rotate.
TEST_F(Rotator, SizeLimitIsTestedBeforeEachWrite) {
  struct Case {
    const char* name;
    std::string first;
    bool rotated;
  } cases[] = {
      {"exactly the limit stays", "123456789\n", false},
      {"one byte over rotates at the next line", "1234567890\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own name as the file name, so the cases share the folder without touching
    // each other's files.
    auto r = Make(10, kNoAgeLimit, c.name);
    WriteOk(*r, c.first);
    EXPECT_EQ(ReadFile(Path(c.name)), c.first);  // the line that passes the limit is kept whole
    WriteOk(*r, "next\n");
    if (c.rotated) {
      EXPECT_EQ(Set(c.name), (Files{{"", "next\n"}, {".1", c.first}}));
    } else {
      EXPECT_EQ(Set(c.name), (Files{{"", c.first + "next\n"}}));
    }
  }
}

// A file the rotator created ages by the steady clock, and a file found on disk ages by its
// modification time against the wall clock; in both, exactly 1h does not rotate and 1h plus 1ns
// does.
TEST_F(Rotator, AgeLimitOnTheRightClock) {
  struct Case {
    const char* name;
    bool existing;  // found on disk (wall clock from mtime) or created (monotonic clock)
    std::chrono::nanoseconds elapsed;
    bool rotated;
  } cases[] = {
      {"created, exactly max age", false, 1h, false},
      {"created, one nanosecond more", false, 1h + 1ns, true},
      {"found, exactly max age", true, 1h, false},
      {"found, one nanosecond more", true, 1h + 1ns, true},
      {"found, modified in the future", true, -5h, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    auto r = Make(kNoSizeLimit, 1h, c.name);
    if (c.existing) {
      WriteFile(path, "old\n");
      // Sets the found file's mtime, then puts the wall clock the case's elapsed time after it;
      // with -5h the mtime lies ahead of the clock and the file is not treated as too old.
      const timespec mtime = {1709622489, 123456789};
      const timespec times[2] = {mtime, mtime};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      clock_.system = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(mtime.tv_sec) + std::chrono::nanoseconds(mtime.tv_nsec) +
              c.elapsed));
      // The steady clock must play no part for a found file.
      clock_.steady += 100h;
      WriteOk(*r, "new\n");
      EXPECT_EQ(Exists(RotatedPath(path, 1)), c.rotated);
    } else {
      // The first write creates the file and starts its age from the steady clock.
      WriteOk(*r, "old\n");
      clock_.system += 100h;  // nor the wall clock for a created one
      clock_.steady += c.elapsed;
      WriteOk(*r, "new\n");
      EXPECT_EQ(Exists(RotatedPath(path, 1)), c.rotated);
    }
  }
}

TEST_F(Rotator, ZeroMaxSizeKeepsOneLinePerFile) {
  // With a limit of 0 any non-empty file is over it: the first line goes into the empty new file,
  // and each later line rotates first, so "a" ends in .2 and "b" in .1.
  auto r = Make(0, kNoAgeLimit);
  for (const char* line : {"a\n", "b\n", "c\n"}) WriteOk(*r, line);
  EXPECT_EQ(Set(), (Files{{"", "c\n"}, {".1", "b\n"}, {".2", "a\n"}}));
}

TEST_F(Rotator, ZeroMaxAgeRotatesBeforeEveryWrite) {
  // Each steady clock reading moves on by 1ns, so a file's age is never zero and a zero age limit
  // is passed at once.
  clock_.tick = 1ns;
  auto r = Make(kNoSizeLimit, 0ns);
  WriteOk(*r, "a\n");
  WriteOk(*r, "b\n");
  // Even the just-created file is rotated before its first line: its empty self becomes .1.
  EXPECT_EQ(Set(), (Files{{"", "b\n"}, {".1", "a\n"}, {".2", ""}}));
}

// For the full set, cur goes to .1 and n1, n2, n3 go to .2, .3, .4, while the old .4 is dropped. A
// missing number stays missing one place higher, and nothing is created to fill it.
TEST_F(Rotator, RotationShiftsOlderFilesAndDropsTheOldest) {
  struct Case {
    const char* name;
    std::vector<int> existing;
    Files want;
  } cases[] = {
      {"full set",
       {1, 2, 3, 4},
       {{"", "new\n"}, {".1", "cur\n"}, {".2", "n1"}, {".3", "n2"}, {".4", "n3"}}},
      {"only .2: the gap moves up", {2}, {{"", "new\n"}, {".1", "cur\n"}, {".3", "n2"}}},
      {"none", {}, {{"", "new\n"}, {".1", "cur\n"}}},
      {"only .4 is removed", {4}, {{"", "new\n"}, {".1", "cur\n"}}},
      {"1 and 3", {1, 3}, {{"", "new\n"}, {".1", "cur\n"}, {".2", "n1"}, {".4", "n3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = Path(c.name);
    WriteFile(base, "cur\n");
    for (int i : c.existing)
      WriteFile(RotatedPath(base, i), std::string("n").append(std::to_string(i)));
    // "cur\n" is 4 bytes against a limit of 3, so the first Write rotates before writing "new\n".
    auto r = Make(3, kNoAgeLimit, c.name);  // the found file is over the limit
    WriteOk(*r, "new\n");
    EXPECT_EQ(Set(c.name), c.want);
  }
}

TEST_F(Rotator, RestartCountsTheFileOnDiskAndAppends) {
  WriteFile(Path("app.log"), "12345678\n");  // 9 bytes
  auto r = Make(10, kNoAgeLimit);
  // The found 9 bytes are within the limit of 10, so this line is appended and size() reports 9 +
  // 3 = 12; that is above 10, so the following write rotates.
  WriteOk(*r, "ab\n");
  EXPECT_EQ(Set(), (Files{{"", "12345678\nab\n"}}));
  EXPECT_EQ(r->size(), 12);
  WriteOk(*r, "c\n");
  EXPECT_EQ(Set(), (Files{{"", "c\n"}, {".1", "12345678\nab\n"}}));
}

// Each failure text has the form "operation path: reason". stat fails for a path under a regular
// file, open fails on a folder, and write fails on /dev/full. Asking twice on the same rotator
// gives the same error and size() stays 0, so a failed write leaves no half-open state and the
// next call tries again.
TEST_F(Rotator, ErrorsNameTheOperationAndTheRotatorRetries) {
  WriteFile(Path("plain"), "x");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {Path("plain/app.log"), "stat " + Path("plain/app.log") + ": not a directory"},
      {Path("folder"), "open " + Path("folder") + ": is a directory"},
      {"/dev/full", "write /dev/full: no space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = NewFileRotator(c.path, kNoSizeLimit, kNoAgeLimit, clock_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto n = r->Write("line\n");
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().Text(), c.error);
      EXPECT_EQ(r->size(), 0);
    }
  }
}

TEST_F(Rotator, FileRemovedFromOutside) {
  // Limit 8: "one\n" and "two\n" bring the count to 8, which is not above it, so "three\n" still
  // goes to the unlinked file and lifts the count to 14. "four\n" then needs a rotation whose
  // rename fails, and that line is not written.
  auto r = Make(8, kNoAgeLimit);
  WriteOk(*r, "one\n");
  ASSERT_EQ(unlink(Path("app.log").c_str()), 0);
  WriteOk(*r, "two\n");  // still reaches the open file, which has no name now
  WriteOk(*r, "three\n");
  EXPECT_FALSE(Exists(Path("app.log")));

  auto failed = r->Write("four\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "rename " + Path("app.log") + " " + Path("app.log.1") + ": no such file or directory");

  // The next line creates the file again; the count of the lost file is still above the limit,
  // so the new empty file is rotated at once.
  WriteOk(*r, "five\n");
  // The recreated file holds 5 bytes, within 8, so "six\n" is appended without rotating.
  WriteOk(*r, "six\n");
  EXPECT_EQ(Set(), (Files{{"", "five\nsix\n"}, {".1", ""}}));
}

TEST_F(Rotator, WriteAfterCloseOpensTheFileAgain) {
  auto r = Make(kNoSizeLimit, kNoAgeLimit);
  WriteOk(*r, "a\n");
  // Close succeeds both times; the later write opens the file again, appends to it, and size()
  // counts both lines.
  EXPECT_TRUE(r->Close());
  EXPECT_TRUE(r->Close());  // nothing open any more
  WriteOk(*r, "b\n");
  EXPECT_EQ(Set(), (Files{{"", "a\nb\n"}}));
  EXPECT_EQ(r->size(), 4);
}

TEST_F(Rotator, UnwritableFolderFailsAtTheFirstWrite) {
  // Runs as an unprivileged user because root ignores the folder's mode. With the folder read-only
  // the top-level file cannot be created and the sub-folder does not exist, yet both rotators are
  // built and only their first write reports the open failure.
  std::string out = RunUnprivileged([&] {
    if (chmod(dir_.c_str(), 0555) != 0) return std::string("chmod failed");
    std::string report;
    for (const char* name : {"app.log", "sub/app.log"}) {
      auto r = NewFileRotator(Path(name), kNoSizeLimit, kNoAgeLimit, clock_);
      auto n = r->Write("x\n");
      report += n ? "written" : n.error().Text();
      report += "|";
    }
    return report;
  });
  EXPECT_EQ(out, "open " + Path("app.log") + ": permission denied|open " + Path("sub/app.log") +
                     ": no such file or directory|");
}

TEST_F(Rotator, FailedRotationThenRecovery) {
  std::string out = RunUnprivileged([&] {
    std::string report;
    // Limit 4: the 5-byte first line fits the empty file, so every later write must rotate first.
    auto r = Make(4, kNoAgeLimit);
    auto note = [&](const tl::expected<std::size_t, Error>& n) {
      report += n ? "ok" : n.error().Text();
      report += "|";
    };
    note(r->Write("aaaa\n"));
    // While the folder is read-only the rename fails and both lines are dropped rather than added
    // to the current file; once the mode is restored, the next write rotates "aaaa\n" to .1 and
    // writes "c\n" to a new file.
    chmod(dir_.c_str(), 0555);
    note(r->Write("lost\n"));
    note(r->Write("lost too\n"));
    chmod(dir_.c_str(), 0755);
    note(r->Write("c\n"));
    return report;
  });
  const std::string rename_error =
      "rename " + Path("app.log") + " " + Path("app.log.1") + ": permission denied|";
  EXPECT_EQ(out, "ok|" + rename_error + rename_error + "ok|");
  EXPECT_EQ(Set(), (Files{{"", "c\n"}, {".1", "aaaa\n"}}));
}

}  // namespace
}  // namespace hullwatch::logger
