// Writes the fuzz target's seed corpus: make_corpus <folder>
//
// Small object files that each reach one part of the format or of the code
// (every version, switches in both count forms, PTCH, repeated and orphan
// objects, damaged counts and tags), the bundled example, and files that
// bound the work one input may cost: a megabyte of random bytes, a file whose
// every count is 0x7FFFFFFF and a well-formed one around 256 KB of random
// code. The output is the same on every run, so the committed corpus can be
// made again from this program.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "support/assembler.h"
#include "support/builder.h"
#include "support/example.h"

namespace {

constexpr int32_t kMax = 0x7FFFFFFF;

// One procedure of each kind: straight, a loop, a counted call, a switch in
// the counted form and one in the form whose count depends on the version,
// one that overflows its frame, one that underflows and one whose paths meet
// with different depths.
struct Program {
  Assembler code;
  int32_t straight, loop, call, countedSwitch, plainSwitch, overflow, underflow, phase;
};

Program MakeProgram() {
  Program p;
  Assembler& c = p.code;
  c.Op(kNop);  // today's compilers start with a zero word
  p.straight = c.Here();
  c.Op(kSetmem, 2).Ops({kPush0 + 1, kPush0 + 2, kAdd, kReturn});

  p.loop = c.Here();
  c.Op(kSetmem, 2).Op(kPush0 + 3);
  int32_t top = c.Here();
  c.Op(kDup).Op(kBranch, top + 8).Op(kJump, top).Op(kReturn);

  p.call = c.Here();
  c.Op(kSetmem, 3).Ops({kPush0 + 7, kPush0 + 1}).Op(kCallCounted, p.straight).Op(kReturn);

  p.countedSwitch = c.Here();
  c.Op(kSetmem, 4).Op(kPush16, 10).Op(kPush16, 20);
  c.Ops({kPush0 + 1, kPush0 + 2, kCaseValues, kSwitch});
  int32_t cases = c.Here() + 6;
  c.Index(cases).Index(cases + 2).Index(cases + 4);
  c.Ops({kPush0, kReturn, kPush0 + 1, kReturn, kPush0 + 2, kReturn});

  p.plainSwitch = c.Here();
  c.Op(kSetmem, 4).Ops({kPush0 + 5, kPush0 + 1, kDup, kDup, kDup, kDup, kSwitch});
  // Three entries by the older rule (2 x 1 + 1), two in version 4.
  cases = c.Here() + 6;
  c.Index(cases).Index(cases).Index(cases).Op(kReturn);

  p.overflow = c.Here();
  c.Op(kSetmem, 1).Ops({kPush0, kPush0, kPush0, kAdd, kAdd, kReturn});

  p.underflow = c.Here();
  c.Op(kSetmem, 2).Ops({kAdd, kReturn});

  p.phase = c.Here();
  const int32_t branch = c.Op(kSetmem, 3).Op(kPush0).Here();
  c.Op(kBranch, branch + 5).Op(kPush0 + 1).Op(kReturn);  // to the end of the code
  return p;
}

// A file of the given head and version marks with every procedure above,
// variables in each object, a small object tree and a patch block.
ObjectFileBuilder Full(std::string_view magic, int32_t time, std::string_view objxTag,
                       bool zeroFirst = true) {
  Program p = MakeProgram();
  if (!zeroFirst) p.code.words[0] = kPush0;  // an old compiler's code
  return ObjectFileBuilder()
      .Magic(magic)
      .Code(p.code.words)
      .CompileTime(time)
      .Proc(p.straight, "main", 2)
      .Var(0, "score", 1, 2)
      .ObjxTag(objxTag)
      .Object(0x10, -1, 5)
      .Proc(p.loop, "Loop", 2)
      .Proc(p.call, "Call", 3)
      .Var(0, "x", 3, 4)
      .Var(1, "y")
      .Object(0x11, 0x10, 6)
      .Proc(p.countedSwitch, "Counted", 4)
      .Proc(p.plainSwitch, "Plain", 4)
      .Proc(p.overflow, "Over", 1)
      .Var(0, "hp", 1)
      .Object(0x12, 0x10, 7)
      .Proc(p.underflow, "Under", 2)
      .Proc(p.phase, "Phase", 3)
      .Var(0, "z")
      .Ptch(2, {1, 1, 0x10, 0x11, 2, 0});
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() >> 24);
  return bytes;
}

// A well-formed file around 256 KB of random code: words below 0x60, so
// that returns, branches and switches are frequent, and procedures starting
// anywhere in it. It keeps the tracer busy the longest.
std::vector<uint8_t> RandomCode(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> words(1 << 17);
  for (uint16_t& w : words) w = static_cast<uint16_t>(rng() % 0x60);
  words[0] = 0;
  ObjectFileBuilder file;
  file.Code(words);
  for (int i = 0; i < 256; ++i) {
    file.Proc(static_cast<int32_t>(rng() % words.size()), "p" + std::to_string(i), 4);
  }
  return file.Build();
}

bool Write(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::cerr << "cannot write " << folder << "/" << name << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_corpus <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  const int32_t kOld = 0x40000000;  // compile times before and after the
  const int32_t kNew = 0x42000001;  // version-4 mark
  const Program p = MakeProgram();

  struct Seed {
    const char* name;
    std::vector<uint8_t> bytes;
  } seeds[] = {
      {"example.obj", BuildExampleObjectFile()},
      {"version1.obj", Full("STO2", kOld, "OBJ2", /*zeroFirst=*/false).Build()},
      {"version1_obj3.obj", Full("STO2", kOld, "OBJ3", /*zeroFirst=*/false).Build()},
      {"version2.obj", Full("STO2", kOld, "OBJ3").Build()},
      {"version3.obj", Full("STO3", kOld, "OBJ3").Build()},
      {"version4.obj", Full("STO3", kNew, "OBJ3").Build()},
      {"version4_sto2.obj", Full("STO2", kNew, "OBJ3").Build()},
      {"sto3_obj2.obj", Full("STO3", kOld, "OBJ2").Build()},
      {"no_ptch.obj",
       ObjectFileBuilder().Code(p.code.words).Proc(p.straight, "main", 2).Names({"x"}).Build()},
      {"empty_tables.obj", ObjectFileBuilder().Build()},
      {"no_code_sto2.obj", ObjectFileBuilder().Magic("STO2").Proc(0, "main", 1).Build()},
      {"trailing_zeros.obj", Full("STO3", kOld, "OBJ3").TrailingZeros(5).Build()},
      {"strg_ends_in_zero.obj", ObjectFileBuilder().StrgBytes({0x9E, 0xFF, 0x00}).Build()},
      {"repeated_ids.obj", ObjectFileBuilder()
                               .Code(p.code.words)
                               .Object(0x10, -1, 1)
                               .Proc(p.loop, "Loop", 2)
                               .Object(0x10, -1, 2)
                               .Var(0, "x")
                               .Object(0, -1, 3)
                               .Proc(p.straight, "main", 2)
                               .Build()},
      // An entry with id 0 adds to the root object and replaces its compile
      // time, here with one that marks version 4.
      {"id0_version4.obj", ObjectFileBuilder()
                               .Magic("STO2")
                               .Code(p.code.words)
                               .Proc(p.straight, "main", 2)
                               .Var(0, "a", 1)
                               .Object(0, -1, kNew)
                               .Var(1, "b", 2)
                               .Build()},
      {"parent_after_child.obj",
       ObjectFileBuilder().Object(0x11, 0x10).Var(0, "a").Object(0x10, -1).Var(0, "b").Build()},
      {"missing_ctim.obj", Full("STO3", kOld, "OBJ3").CtimTag("CTIX").Build()},
      {"missing_symb.obj", ObjectFileBuilder().Object(1, -1).SymbTag("SYMX").Object(2, 1).Build()},
      {"missing_strg.obj", Full("STO3", kOld, "OBJ3").StrgTag("").Build()},
      {"negative_counts.obj", ObjectFileBuilder()
                                  .Code(p.code.words)
                                  .SymbCount(-1)
                                  .Object(1, -1)
                                  .VarsCount(-5)
                                  .Ptch(-2, {})
                                  .Build()},
      {"negative_n.obj", Full("STO3", kOld, "OBJ3").WordCount(-3).Build()},
      {"n_beyond_file.obj", Full("STO3", kOld, "OBJ3").WordCount(100000).Build()},
      {"ptch_cut_off.obj", ObjectFileBuilder().Ptch(3, {1, 2, 3}).StrgTag("").Build()},
      // Every count at its largest: the loader must stop at the end of the
      // file instead of trusting them.
      {"counts_max.obj", Full("STO3", kNew, "OBJ3")
                             .WordCount(kMax)
                             .SymbCount(kMax)
                             .VarsCount(kMax)
                             .ObjectCount(kMax)
                             .Ptch(kMax, {1, kMax, 2, kMax})
                             .Build()},
      {"counts_max_but_n.obj", ObjectFileBuilder()
                                   .Code(p.code.words)
                                   .SymbCount(kMax)
                                   .Proc(p.straight, "main", 2)
                                   .VarsCount(kMax)
                                   .ObjectCount(kMax)
                                   .Object(1, -1)
                                   .SymbCount(kMax)
                                   .VarsCount(kMax)
                                   .Ptch(kMax, {1, kMax})
                                   .Build()},
      {"random_1mb.bin", RandomBytes(1 << 20, 1)},
      {"random_code.obj", RandomCode(2)},
  };
  for (const Seed& seed : seeds) {
    if (!Write(folder, seed.name, seed.bytes)) return 1;
  }
  return 0;
}
