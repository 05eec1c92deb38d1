// Writes the example object file: make_example <output.obj>
#include <iostream>

#include "support/example.h"
#include "support/scratch.h"

// Exits with 2 on a wrong argument count, 1 when the file cannot be written, and 0 after writing
// it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_example <output.obj>\n";
    return 2;
  }
  // The whole file is built in memory before anything is written to the output path.
  std::vector<uint8_t> file = BuildExampleObjectFile();
  if (!WriteBytes(argv[1], file)) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
