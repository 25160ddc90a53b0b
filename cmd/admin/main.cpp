// velmora-admin: the operator's tool (see commands.h).
#include <iostream>
#include <span>

#include "cmd/admin/commands.h"

int main(int argc, char** argv) {
  return admin_cli::Run(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
                        std::cout, std::cerr);
}
