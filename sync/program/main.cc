// zv-sync: synchronises this device's activity with the other devices through a shared folder.
#include "sync/program/program.h"

int main(int argc, char** argv) {
  return zv::sync::run_zv_sync(argc, argv, zv::sync::default_sync_engine());
}
