#include "common/highlight/highlight.h"

#include <gtest/gtest.h>

#include <string>

namespace highlight {
namespace {

TEST(HighlightTest, Probe) {
  auto a = ToHTML("cpp", "#include <vector>\nint main() { return 0x1F; } // <b>\nauto s = \"a&b\";\n");
  ASSERT_TRUE(a);
  std::cout << *a << "\n---\n";
  auto b = ToHTML("python", "def f(x):\n    \"\"\"doc\"\"\"\n    return x + 1  # c\n");
  ASSERT_TRUE(b);
  std::cout << *b << "\n---\n";
}

}  // namespace
}  // namespace highlight
