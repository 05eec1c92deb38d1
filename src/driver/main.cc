#include <iostream>

#include "driver/driver.h"
#include "platform/disk.h"

int main(int argc, char** argv) {
  try {
    return RunQrngen(argc, argv, RealDisk(), std::cout);
  } catch (const FatalError& e) {
    std::cout.flush();
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
