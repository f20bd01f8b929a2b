// Holds a client's single-instance lock until it is killed: zv-test-lock-holder HOST PORT NAME.
// Prints "locked" once the lock is held, or the construction error and exits with 1.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/zv_client.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto client = zv::client::ZvClient::create(argv[1], static_cast<uint16_t>(std::stoi(argv[2])),
                                             argv[3], std::nullopt);
  if (!client) {
    std::printf("%s\n", client.error().text().c_str());
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  while (true) ::pause();
}
