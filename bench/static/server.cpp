// The web framework serving one directory, as bench/static/run.sh measures it.
// Usage: web_static_bench PORT ROOT
#include <cstdio>
#include <string>

#include "common/web/app.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT ROOT\n", argv[0]);
    return 2;
  }
  web::App app(web::Config{.app_name = "bench"});
  app.Static("/", argv[2]);
  if (auto status = app.Listen(std::string("127.0.0.1:") + argv[1]); !status) {
    std::fprintf(stderr, "%s\n", status.error().Message().c_str());
    return 1;
  }
  return 0;
}
