// SPDX-License-Identifier: BSD-2-Clause
// Opens one file through the library and prints why it is no archive, or
// "archive": lets a test open a file as another user.
#include <cstdio>
#include <string>

#include "taloris/taloris.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  taloris::Lister lister;
  taloris::OpenResult result = lister.Open(argv[1]);
  std::printf("%s\n", result ? "archive" : std::string(taloris::ReasonText(result.error().reason)).c_str());
  return 0;
}
