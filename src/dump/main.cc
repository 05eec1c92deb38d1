/*
 * Passes the arguments, real disk and standard streams to QrndumpMain.
 */
#include <iostream>

#include "dump/cli.h"
#include "platform/disk.h"

int main(int argc, char** argv) {
  return QrndumpMain(argc, argv, RealDisk(), std::cout, std::cerr);
}
