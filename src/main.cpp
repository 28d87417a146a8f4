// The program entry: runs the application with the web interface linked into this program.
#include "app/startup.h"
#include "app/web_assets.h"

int main(int argc, char** argv) { return telv::app::run(argc, argv, telv::app::embedded_assets()); }
