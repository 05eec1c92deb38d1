// Writes the lines of a text file to a new file the way the error log does:
// appending, one unbuffered write per line. It gives the least time that a
// run logging those lines can take on this machine.
//
//   write_lines <lines file> <output file>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_lines <lines file> <output file>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string text(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  int fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (!in || fd < 0) {
    std::perror("write_lines");
    return 1;
  }
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (write(fd, text.data() + start, end - start) != static_cast<ssize_t>(end - start)) {
      std::perror("write_lines");
      return 1;
    }
    start = end;
  }
  return close(fd) == 0 ? 0 : 1;
}
