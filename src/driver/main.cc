/*
 * Process entry: runs QrngenMain on the real disk and console streams.
 */
#include <iostream>
#include <memory>

#include "driver/driver.h"
#include "driver/product.h"
#include "platform/disk.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Exits with failure before any argument is read.
  if (!SetUpProcess()) return kExitFailure;
  return QrngenMain(argc, argv, RealDisk(), std::cout, std::cerr,
                    [] { return std::make_unique<PosixDisk>(); });
}
