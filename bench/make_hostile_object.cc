// Writes an object file of a hostile shape for the benchmark: n of one thing
// that a real script has few of, where a step whose cost grows faster than
// the file shows at once:
//
//   make_hostile_object <shape> <n> <output.obj>
//
//   repeated-ids      the object table holds one id n times, each entry with
//                     a procedure at the same entry
//   wide-then-small   one procedure with n branches pending at once, then n
//                     small procedures
//   one-entry         n procedures at one entry
//   one-entry-logged  the same, each with a frame size of 0, so that each
//                     adds a line to the error log
//   branches          one procedure of n ifs, each branch over one
//                     instruction
//   objects           n objects with distinct ids in no order, in parent
//                     chains of eight, each with a procedure and a variable of
//                     its own name
//   shared-name       n procedures at one entry and n variables, all named by
//                     one name of n bytes
//   long-shared-name  n procedures and n variables that all name one name of
//                     1000 bytes: what a listing of names writes grows 40
//                     times faster than the file
//
// Every procedure reserves the frame its trace finds (1), so only
// one-entry-logged logs anything. The same arguments always give the same
// bytes.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/assembler.h"
#include "support/builder.h"
#include "support/scratch.h"

namespace {

// Code starts with a zero word; word index 1 is the first instruction.
constexpr uint16_t kZeroWord = 0x0000;

// The smallest sound procedure: setmem 1, push 0, return. Gives its entry.
int32_t SmallProc(Assembler& a) {
  int32_t entry = a.Here();
  a.Op(kSetmem, 1).Ops({kPush0, kReturn});
  return entry;
}

std::vector<uint8_t> RepeatedIds(int32_t n) {
  Assembler a;
  a.Op(kZeroWord);
  int32_t entry = SmallProc(a);
  ObjectFileBuilder b;
  b.Code(a.words);
  for (int32_t i = 0; i < n; ++i) b.Object(0x100, -1).Proc(entry, "proc", 1);
  return b.Build();
}

std::vector<uint8_t> WideThenSmall(int32_t n) {
  Assembler a;
  a.Op(kZeroWord);
  // The wide procedure's first path queues n branches to n distinct places
  // that it does not reach itself: all n are pending when it returns.
  int32_t wide = a.Here();
  a.Op(kSetmem, 1);
  std::vector<int32_t> fixups;
  for (int32_t i = 0; i < n; ++i) {
    a.Op(kPush0).Op(kBranchFalse);
    fixups.push_back(a.Here() - 2);
  }
  a.Ops({kPush0, kReturn});
  for (int32_t at : fixups) {
    a.Patch(at, a.Here());
    a.Op(kNop);
  }
  a.Ops({kPush0, kReturn});
  ObjectFileBuilder b;
  b.Proc(wide, "wide", 1);
  std::vector<int32_t> entries;
  for (int32_t i = 0; i < n; ++i) entries.push_back(SmallProc(a));
  for (int32_t entry : entries) b.Proc(entry, "small", 1);
  return b.Code(a.words).Build();
}

std::vector<uint8_t> OneEntry(int32_t n, int32_t frame) {
  Assembler a;
  a.Op(kZeroWord);
  int32_t entry = SmallProc(a);
  ObjectFileBuilder b;
  for (int32_t i = 0; i < n; ++i) b.Proc(entry, "proc", frame);
  return b.Code(a.words).Build();
}

std::vector<uint8_t> Branches(int32_t n) {
  Assembler a;
  a.Op(kZeroWord);
  int32_t entry = a.Here();
  a.Op(kSetmem, 1);
  for (int32_t i = 0; i < n; ++i) {
    a.Op(kPush0).Op(kBranchFalse);
    int32_t at = a.Here() - 2;
    a.Op(kNop);
    a.Patch(at, a.Here());
  }
  a.Ops({kPush0, kReturn});
  return ObjectFileBuilder().Code(a.words).Proc(entry, "main", 1).Build();
}

std::vector<uint8_t> Objects(int32_t n) {
  constexpr int32_t kChain = 8;
  Assembler a;
  a.Op(kZeroWord);
  ObjectFileBuilder b;
  int32_t parent = -1;
  for (int32_t i = 0; i < n; ++i) {
    // Multiplying by an odd number is a bijection modulo 2^31: distinct ids,
    // never 0 (the root's), in no order.
    int32_t id = static_cast<int32_t>(1 + ((static_cast<uint32_t>(i) * 2654435761u) & 0x7FFFFFFF));
    b.Object(id, i % kChain == 0 ? -1 : parent);
    b.Proc(SmallProc(a), "proc_" + std::to_string(i), 1);
    b.Var(0, "var_" + std::to_string(i));
    parent = id;
  }
  return b.Code(a.words).Build();
}

std::vector<uint8_t> SharedName(int32_t n) {
  Assembler a;
  a.Op(kZeroWord);
  int32_t entry = SmallProc(a);
  ObjectFileBuilder b;
  // The one name is the string table's first: every later entry gives its
  // offset, 0, so that writing the file does not compare the name n times.
  b.Proc(entry, std::string(static_cast<size_t>(n), 'n'), 1);
  for (int32_t i = 1; i < n; ++i) b.Proc(entry, 0, 1);
  for (int32_t i = 0; i < n; ++i) b.Var(i, 0);
  return b.Code(a.words).Build();
}

std::vector<uint8_t> LongSharedName(int32_t n) {
  const std::string name(1000, 'n');
  Assembler a;
  a.Op(kZeroWord);
  ObjectFileBuilder b;
  for (int32_t i = 0; i < n; ++i) b.Proc(SmallProc(a), name, 1).Var(i, name);
  return b.Code(a.words).Build();
}

const std::map<std::string, std::function<std::vector<uint8_t>(int32_t)>> kShapes = {
    {"repeated-ids", RepeatedIds},
    {"wide-then-small", WideThenSmall},
    {"one-entry", [](int32_t n) { return OneEntry(n, 1); }},
    {"one-entry-logged", [](int32_t n) { return OneEntry(n, 0); }},
    {"branches", Branches},
    {"objects", Objects},
    {"shared-name", SharedName},
    {"long-shared-name", LongSharedName},
};

}  // namespace

int main(int argc, char** argv) {
  auto shape = argc == 4 ? kShapes.find(argv[1]) : kShapes.end();
  if (shape == kShapes.end()) {
    std::cerr << "usage: make_hostile_object <shape> <n> <output.obj>\nshapes:";
    for (const auto& [name, make] : kShapes) std::cerr << " " << name;
    std::cerr << "\n";
    return 2;
  }
  long n = std::atol(argv[2]);
  if (n < 1 || n > 10'000'000) {
    std::cerr << "make_hostile_object: n must lie between 1 and 10000000\n";
    return 2;
  }
  std::vector<uint8_t> file = shape->second(static_cast<int32_t>(n));
  if (!WriteBytes(argv[3], file)) {
    std::cerr << "make_hostile_object: cannot write " << argv[3] << "\n";
    return 1;
  }
  std::cout << shape->first << " " << n << ": " << file.size() << " bytes\n";
  return 0;
}
