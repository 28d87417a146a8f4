// The program entry. Until the desktop shell exists it only reports what it is.
#include "common/version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%.*s\n", static_cast<int>(telv::common::app_version.size()), telv::common::app_version.data());
      return 0;
    }
  }
  std::printf("Telv %.*s\n", static_cast<int>(telv::common::app_version.size()), telv::common::app_version.data());
  return 0;
}
