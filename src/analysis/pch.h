// The stack map writer.
#pragma once

#include <ostream>

class TStorySymbols;
class TDasmList;
class OutputFile;

// With outPchEnabled, lays the depth before every visited instruction out
// word for word like the code stream, behind "STCK" and the word count, and
// writes it to pchFile. False when switched off or when there is
// no code stream.
bool GeneratePch(TStorySymbols& symbols, const TDasmList& dasm, bool outPchEnabled,
                 OutputFile* pchFile, std::ostream& out);
