// The stack map writer.
#pragma once

#include <ostream>

class TDasmList;
class OutputFile;

// With outPchEnabled, writes the stack map that the traces left in dasm to
// pchFile: "STCK", the word count and the depth before every visited
// instruction, word for word like the code stream. False when switched off
// or when there is no code stream.
bool GeneratePch(const TDasmList& dasm, bool outPchEnabled, OutputFile* pchFile, std::ostream& out);
