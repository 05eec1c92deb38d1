#include "driver/driver.h"

#include "platform/disk.h"

int RunQrngen(int /*argc*/, char** /*argv*/, Disk& /*disk*/, std::ostream& out) {
  out << "Generator QRN files. Version x00.02 (MV only).\r\n";
  return 0;
}
