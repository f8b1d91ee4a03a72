#pragma once
// Golden-file comparison for outputs a person reads. HW_UPDATE_GOLDEN=1 (and only "1") rewrites
// the file from the output instead of comparing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace hullwatch::testkit {

inline bool UpdatingGolden() {
  const char* v = std::getenv("HW_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

// Compares `got` with the file at `path` byte for byte.
inline void ExpectGolden(const std::string& path, const std::string& got) {
  if (UpdatingGolden()) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path << " (HW_UPDATE_GOLDEN=1 writes it)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "golden file " << path << " (HW_UPDATE_GOLDEN=1 rewrites it)";
}

}  // namespace hullwatch::testkit
