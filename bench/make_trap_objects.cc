// Writes random object files that go for the places where a decoder or a
// tracer is easily wrong, for bench/compare.sh to run two builds of the tool
// on:
//
//   make_trap_objects <count> <seed> <folder>    writes trap-<seed>-<i>.obj
//
// Each file holds random code laid out instruction by instruction, so that
// the generator knows where instructions, operand words and case entries lie
// and can aim branch targets and procedure entries at them:
//   - a switch's end shares its address with the last case entry (or with the
//     switch, when it has no table): targets land on both;
//   - case tables that run past the end of the code;
//   - branches into operand words, to word index 0, to the end and beyond;
//   - procedures that start inside other instructions or on operand words,
//     among them operand words that hold setmem, so that raising their frame
//     writes into the instruction after them while later procedures are
//     still traced;
//   - paths that meet with different depths; depths and slot indexes far
//     outside the machine's range, below 0 and above 65535;
//   - switch counts in both forms, in every format version;
//   - procedures listed twice, objects with repeated ids (0 included),
//     parents listed after their children, names that are not there;
//   - now and then one damage of the loader's: a wrong magic or tag, a count
//     that is negative or too large, a cut-off file, zero bytes at the end.
// The same arguments always give the same files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/assembler.h"
#include "support/builder.h"
#include "support/rng.h"

namespace {

// The places of the code, by kind, as word indexes from the first code word.
struct Places {
  std::vector<int32_t> starts;       // instructions
  std::vector<int32_t> operands;     // operand words
  std::vector<int32_t> setmemWords;  // operand words that hold 0x55
  std::vector<int32_t> switches;
  std::vector<int32_t> entries;      // case entries
  std::vector<int32_t> lastEntries;  // where a switch end shares the address
  std::vector<int32_t> fixups;       // 32-bit targets still to be aimed
};

// Random code of about `size` words for a given format version.
class CodeWriter {
 public:
  CodeWriter(Rng& rng, int version, bool zeroFirst) : rng_(rng), version_(version) {
    words_.push_back(zeroFirst ? 0 : static_cast<uint16_t>(0x09 + rng.Below(32)));
    if (!zeroFirst) places_.starts.push_back(0);
  }

  void Write(int32_t size) {
    while (Here() < size) Statement();
    // Now and then a last switch whose table runs past the end of the code.
    if (rng_.Percent(15)) {
      CountFor(1 + rng_.Below(6));
      int32_t entries = Switch();
      words_.resize(words_.size() - static_cast<size_t>(rng_.Below(2 * entries + 1)));
    }
    AimTargets();
  }

  int32_t Here() const { return static_cast<int32_t>(words_.size()); }
  const std::vector<uint16_t>& Words() const { return words_; }
  const Places& Where() const { return places_; }

  // A word index to start a procedure at: mostly a setmem, otherwise any
  // kind of place.
  int32_t Entry() {
    if (!setmems_.empty() && rng_.Percent(55)) return rng_.Pick(setmems_);
    if (!places_.setmemWords.empty() && rng_.Percent(30)) return rng_.Pick(places_.setmemWords);
    return Target();
  }

 private:
  void Op(uint16_t op) {
    places_.starts.push_back(Here());
    words_.push_back(op);
  }
  void Operand(uint16_t w) {
    places_.operands.push_back(Here());
    if (w == kSetmem) places_.setmemWords.push_back(Here());
    words_.push_back(w);
  }
  void Operand32(int32_t v) {
    Operand(static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16));
    Operand(static_cast<uint16_t>(v));
  }
  // A 32-bit target, aimed once the whole code is laid out.
  void TargetOperand() {
    places_.fixups.push_back(Here());
    Operand32(0);
  }

  uint16_t SmallOrOdd() {
    int kind = rng_.Below(100);
    if (kind < 70) return static_cast<uint16_t>(rng_.Below(8));
    if (kind < 80) return kSetmem;
    if (kind < 90) return static_cast<uint16_t>(rng_.Below(65536));
    return static_cast<uint16_t>(65535 - rng_.Below(4));
  }
  int32_t Big() {
    const int32_t values[] = {0,       1,       -1,        70000,     -70000, 200000,
                              -200000, 1 << 30, INT32_MIN, INT32_MAX, 65535,  -65540};
    return values[rng_.Below(static_cast<int>(sizeof values / sizeof values[0]))];
  }

  void Statement() {
    int kind = rng_.Below(100);
    if (kind < 6) {
      setmems_.push_back(Here());
      Op(kSetmem);
      Operand(static_cast<uint16_t>(rng_.Percent(85) ? rng_.Below(8) : SmallOrOdd()));
    } else if (kind < 26) {
      Op(static_cast<uint16_t>(0x09 + rng_.Below(32)));
    } else if (kind < 33) {
      Op(kPush16);
      Operand(SmallOrOdd());
    } else if (kind < 37) {
      Op(kPush32);
      Operand32(rng_.Percent(50) ? Big() : rng_.Below(10));
    } else if (kind < 43) {
      Op(rng_.Percent(50) ? kPushVar : kPeekVar);
      Operand(SmallOrOdd());
    } else if (kind < 55) {
      Op(static_cast<uint16_t>(0x3E + rng_.Below(0x53 - 0x3E + 1)));
    } else if (kind < 62) {
      const uint16_t drops[] = {0x07, 0x08, 0x2C, 0x2D, 0x3C, 0x3D, 0x53, 0x00, 0x29, 0x5B};
      Op(drops[rng_.Below(10)]);
    } else if (kind < 65) {
      Op(0x2E);
      Operand(SmallOrOdd());
    } else if (kind < 70) {
      Counted();
    } else if (kind < 78) {
      Op(static_cast<uint16_t>(rng_.Percent(60) ? 0x32 + rng_.Below(2) : 0x31));
      TargetOperand();
    } else if (kind < 84) {
      Op(0x35);
    } else if (kind < 90) {
      CountFor(1 + rng_.Below(5));
      Switch();
    } else if (kind < 93) {
      Switch();  // no count before it, or one left by chance
    } else if (kind < 96) {
      Op(static_cast<uint16_t>(rng_.Percent(50) ? 0xFE : 0xFF));  // outside a switch
    } else {
      Op(static_cast<uint16_t>(rng_.Percent(50) ? 0x5C : 0x58 + rng_.Below(2)));
      Operand32(Big());
      Operand32(rng_.Below(4));
    }
  }

  // A call or removal that takes a count from the stack.
  void Counted() {
    const uint16_t ops[] = {0x2F, 0x30, 0x34, 0x57, 0x5A, 0x5F};
    uint16_t op = ops[rng_.Below(6)];
    if (rng_.Percent(30)) {
      Op(kPush32);
      Operand32(Big());
    }
    Op(op);
    // The calls among them name their callee.
    if (RowOf(op).form == kFormDWord) Operand32(rng_.Below(100));
  }

  // Sets the count of a switch of n entries up in one of the two forms the
  // decoder knows, and gives it the table that form makes in this version
  // (now and then one entry more or less).
  void CountFor(int32_t n) {
    n += rng_.Percent(10) ? rng_.Below(3) - 1 : 0;
    if (rng_.Percent(50)) {
      PushValue(std::max(0, n - 1));
      Op(kCaseValues);
      entries_ = n;
      return;
    }
    int32_t v = version_ == 4 ? std::max(0, n - 1) : std::max(0, (n - 1) / 2);
    PushValue(v);
    for (int i = 0; i < 4; ++i) Op(static_cast<uint16_t>(0x09 + rng_.Below(32)));
    entries_ = version_ == 4 ? v + 1 : 2 * v + 1;
  }
  void PushValue(int32_t v) {
    if (v < 32 && rng_.Percent(70)) {
      Op(static_cast<uint16_t>(0x09 + v));
    } else {
      Op(kPush16);
      Operand(static_cast<uint16_t>(v));
    }
  }

  // The switch and the table CountFor set up (none without it); gives the
  // number of entries.
  int32_t Switch() {
    places_.switches.push_back(Here());
    Op(kSwitch);
    int32_t n = entries_;
    entries_ = 0;
    for (int32_t i = 0; i < n; ++i) {
      places_.entries.push_back(Here());
      TargetOperand();
    }
    places_.lastEntries.push_back(n > 0 ? places_.entries.back() : places_.switches.back());
    return n;
  }

  // A word index of any kind of place, the traps more often than their share.
  int32_t Target() {
    const Places& p = places_;
    int kind = rng_.Below(100);
    if (kind < 45 && !p.starts.empty()) return rng_.Pick(p.starts);
    if (kind < 60 && !p.lastEntries.empty()) return rng_.Pick(p.lastEntries);
    if (kind < 67 && !p.entries.empty()) return rng_.Pick(p.entries);
    if (kind < 72 && !p.switches.empty()) return rng_.Pick(p.switches);
    if (kind < 84 && !p.operands.empty()) return rng_.Pick(p.operands);
    if (kind < 88) return 0;
    if (kind < 93) return Here() + rng_.Below(3) - 1;  // the end of the code and around it
    const int32_t far[] = {-1, -4, 1 << 30, INT32_MIN, INT32_MAX, 0x7FFFFFFC};
    return far[rng_.Below(6)];
  }

  void AimTargets() {
    for (int32_t at : places_.fixups) {
      if (at + 1 >= Here()) continue;  // cut off with the code's end
      uint32_t k = static_cast<uint32_t>(Target());
      words_[static_cast<size_t>(at)] = static_cast<uint16_t>(k >> 16);
      words_[static_cast<size_t>(at) + 1] = static_cast<uint16_t>(k);
    }
  }

  Rng& rng_;
  int version_;
  std::vector<uint16_t> words_;
  Places places_;
  std::vector<int32_t> setmems_;
  int32_t entries_ = 0;  // the table size CountFor set up
};

// One damage of the loader's, applied to a file that would load.
void Damage(Rng& rng, ObjectFileBuilder& file, std::vector<uint8_t>* bytes) {
  switch (rng.Below(12)) {
    case 0:
      file.Magic(rng.Percent(50) ? "STO4" : "");
      break;
    case 1:
      file.WordCount(rng.Percent(50) ? -1 - rng.Below(5) : 1 << 20);
      break;
    case 2:
      file.CtimTag("CTIX");
      break;
    case 3:
      file.SymbTag(rng.Percent(50) ? "SYMX" : "");
      break;
    case 4:
      file.VarsTag(rng.Percent(50) ? "VARX" : "VAR2");
      break;
    case 5:
      file.ObjxTag(rng.Percent(50) ? "OBJ4" : "");
      break;
    case 6:
      file.StrgTag("");
      break;
    case 7:
      file.SymbCount(rng.Percent(50) ? -3 : 0x7FFFFFFF);
      break;
    case 8:
      file.VarsCount(rng.Percent(50) ? -2 : 1000);
      break;
    case 9:
      file.ObjectCount(rng.Percent(50) ? -1 : 1 << 20);
      break;
    case 10:
      file.TrailingZeros(1 + rng.Below(6));
      break;
    default: {
      // Cut off, or one byte changed, once the file is built.
      *bytes = file.Build();
      size_t at = static_cast<size_t>(rng.Below(static_cast<int>(bytes->size())));
      if (rng.Percent(50)) {
        bytes->resize(at);
      } else {
        (*bytes)[at] = static_cast<uint8_t>(rng.Next());
      }
      return;
    }
  }
  *bytes = file.Build();
}

std::vector<uint8_t> MakeFile(uint64_t seed) {
  Rng rng(seed);
  // The format version decides the switch counts of one form; the code is
  // laid out for the version the decoder will use.
  const bool sto2 = rng.Percent(40);
  const bool zeroFirst = rng.Percent(80);
  const bool late = rng.Percent(30);  // a compile time that marks version 4
  const bool obj2 = rng.Percent(15);
  int version = obj2 ? 1 : late ? 4 : sto2 ? (zeroFirst ? 2 : 1) : 3;
  if (!zeroFirst) version = 1;

  CodeWriter code(rng, version, zeroFirst);
  code.Write(rng.Percent(10) ? 2000 + rng.Below(20000) : 20 + rng.Below(600));

  ObjectFileBuilder file;
  file.Magic(sto2 ? "STO2" : "STO3")
      .Code(code.Words())
      .CompileTime(late ? 0x42000001 + rng.Below(1000) : 0x40000000 - rng.Below(1000))
      .ObjxTag(obj2 ? "OBJ2" : "OBJ3");
  auto frame = [&] {
    int kind = rng.Below(10);
    return kind < 6 ? rng.Below(6) : kind < 8 ? 100 : kind < 9 ? -5 : 70000;
  };
  auto name = [&]() -> std::string { return "n" + std::to_string(rng.Below(40)); };
  auto tables = [&] {
    for (int i = rng.Below(6); i > 0; --i) {
      int32_t entry = code.Entry();
      if (rng.Percent(8)) {
        file.Proc(entry, rng.Below(500), frame());  // a name that may not be there
      } else {
        file.Proc(entry, name(), frame());
      }
      if (rng.Percent(15)) file.Proc(entry, name(), frame());  // listed twice
    }
    for (int i = rng.Below(4); i > 0; --i) file.Var(rng.Below(10), name(), rng.Below(3), 7);
  };
  tables();
  std::vector<int32_t> ids;
  for (int i = rng.Below(5); i > 0; --i) {
    int32_t id = !ids.empty() && rng.Percent(20) ? rng.Pick(ids) : rng.Percent(5) ? 0 : 0x10 + i;
    int32_t parent = ids.empty() || rng.Percent(30) ? -1 : rng.Percent(85) ? rng.Pick(ids) : 0x77;
    file.Object(id, parent, rng.Below(3));
    ids.push_back(id);
    tables();
  }
  if (rng.Percent(60)) file.Ptch(1, {5, 1, 2, 3});
  if (rng.Percent(20)) file.Names({"", "tail"});

  std::vector<uint8_t> bytes;
  if (rng.Percent(20)) {
    Damage(rng, file, &bytes);
  } else {
    bytes = file.Build();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_trap_objects <count> <seed> <folder>\n";
    return 2;
  }
  const long count = std::atol(argv[1]);
  const uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  const std::string folder = argv[3];
  for (long i = 0; i < count; ++i) {
    std::vector<uint8_t> bytes = MakeFile(seed * 1000003u + static_cast<uint64_t>(i));
    std::string path = folder + "/trap-" + std::to_string(seed) + "-" + std::to_string(i) + ".obj";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::cerr << "make_trap_objects: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
