// The program entry: runs the application with the web interface linked into this program.
#include "app/startup.h"
#include "app/web_assets.h"

#include <openssl/crypto.h>

int main(int argc, char** argv) {
  // OpenSSL's own clean-up at exit frees state that threads still winding down (a transfer ended
  // by the quit, a database worker) may be using at that moment, which corrupts the heap and
  // turns a clean quit into a crash. The process is ending anyway: let the system reclaim it.
  // This must be OpenSSL's first initialisation, so it comes before anything else runs.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  return telv::app::run(argc, argv, telv::app::embedded_assets());
}
