// Writes the example object file: make_example <output.obj>
#include <fstream>
#include <iostream>

#include "support/example.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_example <output.obj>\n";
    return 2;
  }
  std::vector<uint8_t> file = BuildExampleObjectFile();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
