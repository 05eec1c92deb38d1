#include <iostream>

#include "driver/driver.h"
#include "platform/disk.h"

int main(int argc, char** argv) { return QrngenMain(argc, argv, RealDisk(), std::cout, std::cerr); }
