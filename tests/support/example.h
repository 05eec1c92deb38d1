// The example object file, examples/story.obj: a small script as a compiler
// of the current format version would write it, with the things the tool
// looks at. make_example writes it out; a test keeps the committed copy equal
// to what this gives.
//
//   root object   main    frame 2, as deep as it goes
//   0x10 Actor    Count   a loop; frame 2 where it needs 3
//   0x11 Hero     Choose  a switch with four cases; frame 5, right
//     (of Actor)  Greet   a call that removes a counted number of arguments
//   0x12 Door     Open    returns with an item left on the stack
//     (of Actor)
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> BuildExampleObjectFile();
