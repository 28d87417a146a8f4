// The program entry: runs the application with the web interface linked into this program.
#include "app/startup.h"
#include "app/web_assets.h"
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
  return telv::app::run(argc, argv, telv::app::embedded_assets());
}
