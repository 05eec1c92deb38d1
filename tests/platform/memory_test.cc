#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A large block starts on a 2 MiB boundary, where a large page can back it,
// and every byte of it can be written and read back.
TEST(LargeBlock, IsAlignedToALargePageAndWholeToItsEnd) {
  for (size_t bytes : {kLargeBlock, kLargeBlock + 1, size_t{5} << 20}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<uint8_t*>(AllocateBlock(bytes));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (size_t{2} << 20), 0u);
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(block[0], 0xA5);
    EXPECT_EQ(block[bytes - 1], 0xA5);
    FreeBlock(block, bytes);
  }
}

// A freed large block gives back every page it was given, to the end of its
// size rounded to whole pages: the system then has no page left there
// (mincore fails with ENOMEM on an unmapped range).
TEST(LargeBlock, FreeingUnmapsTheWholeRoundedBlock) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t bytes : {kLargeBlock, kLargeBlock + 1, (size_t{4} << 20) + 1}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<uint8_t*>(AllocateBlock(bytes));
    const size_t rounded = (bytes + page - 1) / page * page;
    unsigned char resident = 0;
    ASSERT_EQ(mincore(block + rounded - page, page, &resident), 0);  // mapped while in use
    FreeBlock(block, bytes);
    for (size_t at : {size_t{0}, bytes - 1, rounded - page}) {
      errno = 0;
      EXPECT_EQ(mincore(block + at / page * page, page, &resident), -1) << at;
      EXPECT_EQ(errno, ENOMEM) << at;
    }
  }
}

// The pages past the bytes in use go back to the system; the bytes in use
// stay, to the last one, and the rest can be written again (reading as zero
// from the first whole page past them).
TEST(LargeBlock, ReleaseTailKeepsWhatIsInUse) {
  const size_t bytes = size_t{5} << 20;
  const size_t used = (size_t{1} << 20) + 1;
  auto* block = static_cast<uint8_t*>(AllocateBlock(bytes));
  std::memset(block, 0xA5, bytes);
  ReleaseTail(block, used, bytes);
  EXPECT_EQ(block[used - 1], 0xA5);
  EXPECT_EQ(block[used], 0xA5);  // the page in use stays whole
  EXPECT_EQ(block[(size_t{1} << 20) + 4096], 0);
  EXPECT_EQ(block[bytes - 1], 0);
  block[bytes - 1] = 7;
  EXPECT_EQ(block[bytes - 1], 7);
  FreeBlock(block, bytes);
}

// The flags the system keeps for the mapping of this process that starts at
// start ("rd wr mr mw me ac hg" and so on); empty when none starts there.
std::string FlagsOfMappingAt(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  std::ostringstream hex;
  hex << std::hex << reinterpret_cast<uintptr_t>(start) << '-';
  bool found = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.find('-') != std::string::npos && line.find(' ') > line.find('-')) {
      found = line.rfind(hex.str(), 0) == 0;
    } else if (found && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

// After a cut, the whole large pages in use stay asked for as large pages,
// and from the large page the bytes in use end in on none is: the system
// would otherwise now and then make that page whole again, resident in full.
TEST(LargeBlock, ReleaseTailAsksForNoLargePageFromWhereTheBytesEnd) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "no large pages on this system";
  }
  const size_t bytes = size_t{7} << 20;
  const size_t used = (size_t{3} << 20) + 1;
  auto* block = static_cast<uint8_t*>(AllocateBlock(bytes));
  ReleaseTail(block, used, bytes);
  EXPECT_NE(FlagsOfMappingAt(block).find(" hg "), std::string::npos) << FlagsOfMappingAt(block);
  const uint8_t* partial = block + (size_t{2} << 20);
  EXPECT_NE(FlagsOfMappingAt(partial).find(" nh "), std::string::npos) << FlagsOfMappingAt(partial);
  FreeBlock(block, bytes);
}

// A block the system cannot give is std::bad_alloc, which the tool reports
// as running out of memory; a size whose rounding up would wrap is one.
TEST(LargeBlock, ImpossibleSizeIsBadAlloc) {
  const size_t max = std::numeric_limits<size_t>::max();
  EXPECT_THROW(AllocateBlock(max), std::bad_alloc);
  EXPECT_THROW(AllocateBlock(max / 2), std::bad_alloc);
}

// The vectors that grow with the script keep their elements as they move to
// ever larger blocks, small and large.
TEST(LargeBlock, VectorKeepsItsElementsAsItGrows) {
  std::vector<uint32_t, TLargeAllocator<uint32_t>> v;
  const uint32_t n = static_cast<uint32_t>(3 * kLargeBlock / sizeof(uint32_t));
  for (uint32_t i = 0; i < n; ++i) v.push_back(i * 7);
  for (uint32_t i = 0; i < n; i += 4099) ASSERT_EQ(v[i], i * 7) << i;
  EXPECT_EQ(v.back(), (n - 1) * 7);
}

}  // namespace
