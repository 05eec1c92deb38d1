// The peer's input: a WebAssembly module of about as many instructions as a
// bench object file has records, for timing the closest job among widely
// used tools, a validator that checks the operand stack of every
// instruction of every function (bench/peer.sh).
//
//   make_wasm_peer <instructions> <out.wasm>
//
// Functions of about 1000 instructions each, all of type (i32, i32) -> i32
// with four i32 locals, made of a seeded random mix like the bench files':
// constants and locals pushed, arithmetic and comparisons, locals set and
// dropped values, calls, and blocks and loops left by a conditional branch.
// Every body is valid: the generator keeps the operand stack's height, and
// opens and closes a block only where the stack is empty.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Unsigned(Bytes& out, uint64_t v) {
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out.push_back(byte);
  } while (v != 0);
}

void Signed(Bytes& out, int64_t v) {
  for (;;) {
    const uint8_t byte = v & 0x7F;
    v >>= 7;
    if ((v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40))) {
      out.push_back(byte);
      return;
    }
    out.push_back(byte | 0x80);
  }
}

void Section(Bytes& module, uint8_t id, const Bytes& body) {
  module.push_back(id);
  Unsigned(module, body.size());
  module.insert(module.end(), body.begin(), body.end());
}

constexpr int kParams = 2;
constexpr int kLocals = 4;
constexpr uint8_t kI32 = 0x7F;
constexpr uint8_t kBinary[] = {0x6A, 0x6B, 0x6C, 0x71, 0x72, 0x73, 0x74,
                               0x76, 0x46, 0x47, 0x48, 0x4A, 0x4C, 0x4E};

// One body of about n instructions, calling functions below `functions`;
// adds to `count` the instructions it holds (the final `end` among them).
Bytes Body(std::mt19937& random, int n, uint32_t functions, int64_t& count) {
  Bytes code;
  Unsigned(code, 1);  // one run of locals
  Unsigned(code, kLocals);
  code.push_back(kI32);
  int emitted = 0;
  auto op = [&](uint8_t opcode) {
    code.push_back(opcode);
    ++emitted;
  };
  int height = 0;  // the operand stack
  int blocks = 0;  // open blocks and loops
  auto pick = [&](int k) { return static_cast<int>(random() % static_cast<uint32_t>(k)); };
  auto local = [&] { return static_cast<uint64_t>(pick(kParams + kLocals)); };
  while (emitted + height + blocks + 3 < n) {
    const int r = pick(100);
    if (height == 0 && r < 6 && blocks < 8) {
      op(r < 3 ? 0x02 : 0x03);  // block or loop, no results
      code.push_back(0x40);
      ++blocks;
    } else if (height == 0 && blocks > 0 && r < 12) {
      op(0x20);  // local.get, br_if out of the innermost
      Unsigned(code, local());
      op(0x0D);
      Unsigned(code, 0);
    } else if (height == 0 && blocks > 0 && r < 16) {
      op(0x0B);
      --blocks;
    } else if (height < 2 || r < 35) {
      if (r % 2 == 0) {
        op(0x41);  // i32.const
        Signed(code, pick(100000) - 50000);
      } else {
        op(0x20);
        Unsigned(code, local());
      }
      ++height;
    } else if (r < 65) {
      op(kBinary[pick(sizeof kBinary)]);
      --height;
    } else if (r < 70) {
      op(0x45);  // i32.eqz
    } else if (r < 78) {
      op(0x21);  // local.set
      Unsigned(code, local());
      --height;
    } else if (r < 84) {
      op(0x22);  // local.tee
      Unsigned(code, local());
    } else if (r < 90) {
      op(0x1A);  // drop
      --height;
    } else {
      op(0x10);  // call: two arguments, one result
      Unsigned(code, random() % functions);
      --height;
    }
  }
  // Every block closed, one result left.
  for (; height > 0; --height) op(0x1A);
  for (; blocks > 0; --blocks) op(0x0B);
  op(0x41);
  Signed(code, 0);
  op(0x0B);
  count += emitted;
  Bytes body;
  Unsigned(body, code.size());
  body.insert(body.end(), code.begin(), code.end());
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_wasm_peer <instructions> <out.wasm>\n");
    return 2;
  }
  const int64_t wanted = std::atoll(argv[1]);
  constexpr int kPerFunction = 1000;
  const uint32_t functions = static_cast<uint32_t>(std::max<int64_t>(1, wanted / kPerFunction));
  std::mt19937 random(42);

  Bytes module = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  Bytes types;
  Unsigned(types, 1);
  types.insert(types.end(), {0x60, 0x02, kI32, kI32, 0x01, kI32});
  Section(module, 1, types);
  Bytes declared;
  Unsigned(declared, functions);
  for (uint32_t f = 0; f < functions; ++f) Unsigned(declared, 0);
  Section(module, 3, declared);
  Bytes code;
  Unsigned(code, functions);
  int64_t count = 0;
  for (uint32_t f = 0; f < functions; ++f) {
    const int n = f + 1 == functions ? static_cast<int>(wanted - count) : kPerFunction;
    const Bytes body = Body(random, n, functions, count);
    code.insert(code.end(), body.begin(), body.end());
  }
  Section(module, 10, code);

  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(module.data()),
            static_cast<std::streamsize>(module.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%lld instructions in %u functions, %zu bytes\n", static_cast<long long>(count),
              functions, module.size());
  return 0;
}
