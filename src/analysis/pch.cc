// The stack map: "STCK", the word count and one 16-bit slot per code word at
// the word's own offset, holding the depth before each instruction that a
// trace reached and 0xFFFF everywhere else.
#include "analysis/pch.h"

#include <cerrno>

#include "analysis/dasm.h"
#include "analysis/progress.h"
#include "model/symb.h"
#include "platform/disk.h"

bool GeneratePch(TStorySymbols& symbols, const TDasmList& dasm, bool outPchEnabled,
                 OutputFile* pchFile, std::ostream& out) {
  if (!outPchEnabled) return false;
  out << "Generate file pch...\r\n";

  TBufferStream& code = symbols.CodeBuf;
  const int32_t size = code.Size();
  // Nothing was loaded: there is no room even for the header, and the file
  // stays as start-up left it, empty.
  if (size < 8) return false;
  code.Position = 4;
  const int32_t words = code.ReadDWord();

  TBufferStream map(size, 0xFF);
  map.WriteText("STCK");
  map.WriteDWord(static_cast<uint32_t>(words));

  TProgress progress(out, /*everyFifth=*/true);
  const int32_t count = dasm.Count();
  for (int32_t i = 0; i < count; ++i) {
    const TRecCmd& rec = dasm[i];
    if (rec.Visited) {
      map.Position = rec.Addr;
      map.WriteWord(static_cast<uint32_t>(rec.Stack));
    }
    progress.Report(i, count);
  }

  // A case entry past the end of a cut-off code stream may have grown the
  // buffer; the file mirrors the code stream only.
  if (!pchFile->Write(map.Data(), static_cast<size_t>(size))) {
    throw CannotWrite(pchFile->Name(), errno);
  }
  out << "\r\n";
  return true;
}
