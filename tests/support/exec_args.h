// exec_args: texts as execve(2) and posix_spawn(3) take them, for the tests
// and the benchmark.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Each text's characters, ending with a null; they point into TEXTS.
inline std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace test_support
