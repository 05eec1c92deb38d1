// The listing as text. A large script has millions of records, so each line
// is put together in a buffer of its own, without streams, and the buffer
// goes out in large pieces.
#include "dump/listing.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "dump/names.h"
#include "dump/text.h"

namespace {

// Where each column of a record's line starts.
constexpr size_t kWordsColumn = 12;
constexpr size_t kNameColumn = 38;
constexpr size_t kOperandsColumn = 48;
constexpr size_t kDepthColumn = 78;  // right-aligned: ends here
constexpr size_t kLabelColumn = 80;
constexpr size_t kMarksColumn = 90;

// A record's line is put together by hand in one piece of room: a listing of
// a large script has millions of them. Each field starts at its column, or
// a blank after the field before it when that runs long.
class TLine {
 public:
  TLine(TText& t, size_t room) : t_(t), line_(t.Reserve(room + kBlankWidth)), at_(line_) {
    std::memset(line_, ' ', kBlankWidth);
  }
  ~TLine() {
    // A field that was left empty leaves no blanks at the end.
    while (at_ > line_ && at_[-1] == ' ') --at_;
    t_.Commit(at_).EndLine();
  }

  TLine& Column(size_t n) {
    if (at_ < line_ + n) {
      at_ = line_ + n;  // blank already
    } else {
      *at_++ = ' ';
    }
    return *this;
  }
  TLine& operator<<(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    return *this;
  }
  // Text from the file, escaped (PutEscaped).
  TLine& Escaped(std::string_view text) {
    at_ = PutEscaped(at_, text);
    return *this;
  }
  // A name from CmdName: its blanks are copied with it, at one go, where the
  // line is blank anyway.
  TLine& Padded(std::string_view name) {
    std::memcpy(at_, name.data(), kCmdNameWidth);
    at_ += name.size();
    return *this;
  }
  TLine& operator<<(int64_t number) {
    // Most numbers in a listing are small depths and operands.
    if (number >= 0 && number < 10) {
      *at_++ = static_cast<char>('0' + number);
    } else {
      at_ = std::to_chars(at_, at_ + 20, number).ptr;
    }
    return *this;
  }
  // v in upper-case hexadecimal, digits (4 or 8) of them.
  TLine& Hex(uint32_t v, int digits) {
    at_ = PutHex(at_, v, digits);
    return *this;
  }
  // A number that ends at column end.
  TLine& Right(int64_t number, size_t end) {
    char digits[20];
    const size_t n =
        number >= 0 && number < 10
            ? (digits[0] = static_cast<char>('0' + number), 1)
            : static_cast<size_t>(std::to_chars(digits, digits + 20, number).ptr - digits);
    if (static_cast<size_t>(at_ - line_) + n < end) {
      at_ = line_ + end - n;
    } else {
      *at_++ = ' ';
    }
    return *this << std::string_view(digits, n);
  }

  // What a line holds at most besides the procedure name (escaped) and the
  // marks.
  static constexpr size_t kFixed = 256;

 private:
  // Every line starts out as this many blanks, past its last column.
  static constexpr size_t kBlankWidth = 96;

  TText& t_;
  char* const line_;
  char* at_;
};

// "-> 0000002C", and the procedure it lies in when that is another one.
void Place(TLine& l, const TDump& dump, int32_t addr, int32_t proc, int32_t here) {
  l << "-> ";
  l.Hex(static_cast<uint32_t>(addr), 8);
  if (proc >= 0 && proc != here) {
    (l << " (").Escaped(Name(dump.ProcName(dump.Procs[proc]))) << ")";
  }
}

void Operands(TLine& l, const TDump& dump, TCmdRef ref, const TRecCmd& cmd, int32_t here,
              bool named, int32_t place, int32_t proc) {
  if (ref.Kind() == TCmdKind::CaseEntry) return Place(l, dump, place, proc, here);
  const TForm form = ref.Kind() == TCmdKind::Instruction ? ShapeOf(cmd.Cmd).form : kFormNone;
  if (form == kFormNone) return;
  if (named) {
    Place(l, dump, place, proc, here);
  } else {
    l << int64_t{cmd.Operand};
  }
  if (form == kFormTwoDWords) l << ", " << int64_t{dump.Dasm.Operands(ref).Operands[1].Value};
}

// One record's line: address, code words, name, operands, the depth before
// it, its label and its marks; then the lines written at it.
void Record(TText& t, const TDump& dump, const TDumpRecord& record, int32_t here) {
  const TCmdRef ref = record.Rec;
  const TDasmList& dasm = dump.Dasm;
  const TRecCmd cmd = dasm.Cmd(ref);
  int32_t place = 0;
  int32_t proc = -1;
  const bool named = NamedPlace(dump, RecordFlow(ref, cmd), cmd, here, &place, &proc);
  const std::string_view procName = proc >= 0 ? Name(dump.ProcName(dump.Procs[proc])) : "";
  {
    TLine l(t, TLine::kFixed + kEscapedWidth * procName.size() + 16 * record.Lines.size());
    l.Column(2);  // the line starts out blank
    l.Hex(static_cast<uint32_t>(dasm.Addr(ref)), 8);
    l.Column(kWordsColumn);
    const TWordRange words = RecordWords(dump, ref, cmd);
    for (int64_t w = words.First; w < words.First + words.Count; ++w) {
      if (w > words.First) l << " ";
      l.Hex(dump.CodeWord(w), 4);
    }
    l.Column(kNameColumn).Padded(CmdName(cmd.Cmd, ref.Kind()));
    if (ref.Kind() == TCmdKind::CaseEntry) l << " " << dump.CaseOrdinal(ref);
    l.Column(kOperandsColumn);
    Operands(l, dump, ref, cmd, here, named, place, proc);
    if (dasm.Visited(ref)) l.Right(int64_t{dasm.Stack(ref)}, kDepthColumn);
    const std::string label = RecordLabel(dump, ref, cmd);
    if (!label.empty()) l.Column(kLabelColumn) << label;
    std::string_view sep = "";
    auto mark = [&](std::string_view m) {
      if (sep.empty()) l.Column(kMarksColumn);
      l << sep << m;
      sep = " ";
    };
    if (!PathMark(record).empty()) mark(PathMark(record));
    for (const TDumpLine* line : record.Lines) {
      const std::string_view m = ProblemMark(*line);
      if (!m.empty()) mark(m);
    }
  }
  for (const TDumpLine* line : record.Lines) t.Column(kWordsColumn).Escaped(line->Text).EndLine();
}

void Header(TText& t, const TDump& dump, const TDumpProc& proc) {
  const TRecObject& obj = dump.Object(proc);
  const TRecSymb& symb = dump.Symb(proc);
  t << "procedure ";
  t.Escaped(Name(dump.ProcName(proc))) << ", object ";
  Id(t, obj.Id);
  t << " (parent ";
  Id(t, obj.ParentId);
  t << "), entry word " << int64_t{symb.CodeIndex} << " at ";
  t.Hex(static_cast<uint32_t>(dump.Entry(proc)), 8);
  t << ", frame " << int64_t{proc.Frame} << ", deepest " << int64_t{proc.MaxStack};
  if (proc.Raised()) {
    t << ": raised to " << int64_t{proc.MaxStack};
  } else {
    t << ": kept";
  }
  t.EndLine();
}

void Procedure(TText& t, const TDump& dump, int32_t index, TDumpRecords& records) {
  const TDumpProc& proc = dump.Procs[index];
  t.EndLine();
  Header(t, dump, proc);
  for (size_t i = proc.FirstLine; i < proc.EndLine; ++i) {
    if (!dump.Lines[i].Rec) t.Column(kWordsColumn).Escaped(dump.Lines[i].Text).EndLine();
  }
  records.Fill(dump, proc);
  for (const TDumpRecord& r : records.List()) Record(t, dump, r, index);
}

}  // namespace

void WriteHead(TText& t, const TDump& dump, const std::string& fileName) {
  const TStorySymbols& s = dump.Symbols;
  t.Escaped(fileName) << ": ";
  if (s.CodeBuf.Size() >= 8) {
    t.Escaped(std::string_view(reinterpret_cast<const char*>(s.CodeBuf.Data()), 4))
        << ", version " << int64_t{s.LoadedVersion} << ", " << dump.CodeWords() << " code words";
  } else {
    t << "no code";
  }
  t << (dump.Loaded ? ", loaded whole" : ", did not load whole: listed as far as it loaded");
  t.EndLine();
  for (const TDumpLine& line : dump.Lines) {
    if (line.Proc < 0) t.Column(kWordsColumn).Escaped(line.Text).EndLine();
  }
}

bool TListingFilter::Keeps(const TDump& dump, const TDumpProc& proc) const {
  if (Problems && !HasProblems(proc)) return false;
  if (!Procs.empty() && std::find(Procs.begin(), Procs.end(), dump.ProcName(proc)) == Procs.end()) {
    return false;
  }
  if (Addrs.empty()) return true;
  for (size_t i = proc.FirstReached; i < proc.EndReached; ++i) {
    const int32_t addr = dump.Dasm.Addr(dump.Reached(i).Rec);
    if (std::find(Addrs.begin(), Addrs.end(), addr) != Addrs.end()) return true;
  }
  return false;
}

std::vector<std::string> Unmatched(const TDump& dump, TListingFilter& filter) {
  std::vector<std::string> lines;
  for (const std::string& name : filter.Procs) {
    if (std::none_of(dump.Procs.begin(), dump.Procs.end(),
                     [&](const TDumpProc& p) { return dump.ProcName(p) == name; })) {
      lines.push_back("No procedure is named \"" + Escaped(name) + "\"");
    }
  }
  for (int32_t& addr : filter.Addrs) {
    const std::string given = DWordToHex(static_cast<uint32_t>(addr));
    const TCmdRef ref = dump.RecordHolding(addr);
    if (!ref) {
      lines.push_back("No instruction lies at address " + given);
      continue;
    }
    const int32_t start = dump.Dasm.Addr(ref);
    const std::string what = std::string(CmdName(dump.Dasm.Opcode(ref), ref.Kind())) + " at " +
                             DWordToHex(static_cast<uint32_t>(start));
    const bool reached = dump.ReachedAt(ref);
    if (start != addr) {
      lines.push_back("Address " + given + " lies inside the " + what +
                      (reached ? ", which is listed instead" : ", which no trace reached"));
      addr = start;
    } else if (!reached) {
      lines.push_back("No trace reached the " + what);
    }
  }
  return lines;
}

void WriteListing(const TDump& dump, const std::string& fileName, const TListingFilter& filter,
                  std::ostream& out) {
  TText t(out);
  WriteHead(t, dump, fileName);
  TDumpRecords records;
  for (int32_t i = 0; i < static_cast<int32_t>(dump.Procs.size()); ++i) {
    if (filter.Keeps(dump, dump.Procs[i])) Procedure(t, dump, i, records);
  }
  if (filter.Narrowed()) return;
  for (const std::vector<TCmdRef>& run : Unreached(dump)) {
    const TDasmList& dasm = dump.Dasm;
    t.EndLine() << "unreached ";
    t.Hex(static_cast<uint32_t>(dasm.Addr(run.front())), 8) << "..";
    t.Hex(static_cast<uint32_t>(dasm.Addr(run.back())), 8);
    t << ", " << static_cast<int64_t>(run.size()) << (run.size() == 1 ? " record" : " records");
    t.EndLine();
    for (TCmdRef ref : run) Record(t, dump, {{ref, true, false}, {}}, dump.ProcAt(dasm.Addr(ref)));
  }
}
