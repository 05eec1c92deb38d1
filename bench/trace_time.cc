// Times the trace pass alone, in process, on the library the tool is built
// from:
//
//   trace_time <file.obj> [rounds]   prints, per round, "<seconds> <records>"
//
// Each round loads the file, decodes it as the tool does (outside the
// timer), then times TraceFunctions with frames raised as with OutOBJ on, in
// processor time (trace_bench.h). A record is what
// the decoder makes: an instruction, a case entry or a switch end. The tool
// itself carries no timer; this program links the same passes, so run.sh can
// give the trace's time per record, and can build it against an older
// source tree to compare the two.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "analysis/interp.h"
#include "analysis/trace.h"
#include "trace_bench.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: trace_time <file.obj> [rounds]\n");
    return 2;
  }
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 1;
  for (int round = 0; round < rounds; ++round) {
    DecodedFile file;
    if (!file.Load(argv[1])) return 1;
    TProgress progress({}, false);
    TInterp interp(file.list, file.log);
    const double start = CpuSeconds();
    TraceFunctions(file.symbols, interp, /*outObjEnabled=*/true, file.log, progress);
    const double trace = CpuSeconds() - start;
    std::printf("%.6f %lld\n", trace, static_cast<long long>(file.list.Count()));
  }
  return 0;
}
