#include <exception>
#include <iostream>

#include "driver/driver.h"
#include "platform/disk.h"

// Nothing below handles a fatal error: it ends up here, its message goes to
// standard error after whatever the console already shows, and the exit status
// is 1. An allocation that fails ends the run the same way.
int main(int argc, char** argv) {
  try {
    return RunQrngen(argc, argv, RealDisk(), std::cout);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
