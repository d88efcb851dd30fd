// What the attack tests that walk an operation's calls share: a folder's
// files as a map, planted back, and the calls of one kind a walk visits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/text/path_text.h"

namespace bvl::test {

// Relative path -> bytes; none for a folder (its path ends in a separator).
using Tree = std::map<std::string, std::optional<std::string>>;

inline void plantTree(const std::string& folder, const Tree& tree) {
  ASSERT_TRUE(fs::createDirectories(folder));
  for (const auto& [rel, bytes] : tree) {
    const std::string path = folder + "\\" + rel;
    if (!bytes) {
      ASSERT_TRUE(fs::createDirectories(path.substr(0, path.size() - 1)));
    } else {
      ASSERT_TRUE(fs::createDirectories(parentPath(path)));
      ASSERT_TRUE(fs::writeFile(path, *bytes));
    }
  }
}

// The calls of one kind that a walk visits: every stride-th from the first,
// and the last. A whole walk takes many minutes under Wine; the default
// visits three or four of each kind, BVL_ATTACK_STRIDE=1 all of them.
inline std::vector<int> sampledCalls(int count) {
  int stride = (count + 2) / 3;
  if (const char* set = std::getenv("BVL_ATTACK_STRIDE")) {
    stride = std::atoi(set);
  }
  stride = std::max(stride, 1);
  std::vector<int> calls;
  for (int nth = 1; nth <= count; nth += stride) calls.push_back(nth);
  if (!calls.empty() && calls.back() != count) calls.push_back(count);
  return calls;
}

}  // namespace bvl::test
