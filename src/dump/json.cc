// The listing and the tables as JSON (the fields are described in
// doc/qrndump.md). A large script's listing has millions of records: it is
// written as it goes, record by record and table entry by table entry,
// through the same buffer as the text listing, so that it takes no more
// memory than the text does.
#include <cstring>
#include <nlohmann/json.hpp>

#include "analysis/interp.h"
#include "dump/listing.h"
#include "dump/names.h"
#include "dump/text.h"

namespace {

// Writes JSON into a TText as it goes. The caller opens and closes the
// objects and arrays; every value and key puts the comma before it where
// one is due.
class TJsonOut {
 public:
  explicit TJsonOut(TText& t) : t_(t) {}

  // An object ('{') or an array ('['); on a line of its own when newLine
  // (each record and table entry is one line).
  TJsonOut& Open(std::string_view bracket, bool newLine = false) {
    Item(newLine);
    t_ << bracket;
    first_ = true;
    return *this;
  }
  TJsonOut& Close(std::string_view bracket) {
    t_ << bracket;
    first_ = false;
    return *this;
  }
  // A key; its quotes and colon go out with it at once (a listing writes a
  // dozen keys for each of millions of records).
  template <size_t N>
  TJsonOut& Key(const char (&key)[N]) {
    Item();
    char* at = t_.Reserve(N + 2);
    at[0] = '"';
    std::memcpy(at + 1, key, N - 1);
    at[N] = '"';
    at[N + 1] = ':';
    t_.Commit(at + N + 2);
    keyed_ = true;
    return *this;
  }
  TJsonOut& Number(int64_t value) {
    Item();
    t_ << value;
    return *this;
  }
  TJsonOut& Bool(bool value) {
    Item();
    t_ << (value ? "true" : "false");
    return *this;
  }
  TJsonOut& Null() {
    Item();
    t_ << "null";
    return *this;
  }
  // Names and file names are bytes as the file holds them, not always
  // UTF-8: nlohmann escapes the control characters and replaces what is not
  // UTF-8 with U+FFFD rather than refusing the listing. Most names need
  // neither, and go out as they are. On a line of its own when newLine.
  TJsonOut& String(std::string_view text, bool newLine = false) {
    if (IsPlain(text)) return Plain(text, newLine);
    Item(newLine);
    t_ << nlohmann::json(std::string(text))
              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return *this;
  }
  // A string known to need no escaping: the listing's own names and marks.
  TJsonOut& Plain(std::string_view text, bool newLine = false) {
    Item(newLine);
    char* at = t_.Reserve(text.size() + 2);
    at[0] = '"';
    // An empty name may have no data at all, which memcpy must not be given.
    if (!text.empty()) std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
    t_.Commit(at + text.size() + 2);
    return *this;
  }

 private:
  // The text goes out line by line: a line break before an item keeps a
  // long array (a log line for every instruction) from gathering whole.
  [[gnu::always_inline]] void Item(bool newLine = false) {
    if (!keyed_ && !first_) t_.Put(',');
    if (newLine) t_.EndLine();
    keyed_ = false;
    first_ = false;
  }

  TText& t_;
  bool first_ = true;   // nothing yet in the object or array just opened
  bool keyed_ = false;  // a key was written, its value comes next
};

template <size_t N, typename Keep>
void Lines(TJsonOut& o, const char (&key)[N], const TDump& dump, size_t first, size_t end,
           Keep keep) {
  o.Key(key).Open("[");
  for (size_t i = first; i < end; ++i) {
    if (keep(dump.Lines[i])) o.String(dump.Lines[i].Text, true);
  }
  o.Close("]");
}

void Head(TJsonOut& o, const TDump& dump, const std::string& fileName) {
  const TBufferStream& code = dump.Symbols.CodeBuf;
  o.Key("file").String(fileName);
  o.Key("magic");
  if (code.Size() >= 8) {
    o.String(std::string_view(reinterpret_cast<const char*>(code.Data()), 4));
  } else {
    o.Null();
  }
  o.Key("version").Number(dump.Symbols.LoadedVersion);
  o.Key("code_words").Number(dump.CodeWords());
  o.Key("loaded").Bool(dump.Loaded);
  Lines(o, "loader", dump, 0, dump.Lines.size(), [](const TDumpLine& l) { return l.Proc < 0; });
}

// One record; listed: how a procedure's trace reached it, null for an
// unreached one.
void Record(TJsonOut& o, const TDump& dump, TCmdRef ref, int32_t here, const TDumpRecord* listed) {
  static constexpr std::string_view kKinds[] = {"instruction", "case", "end"};
  const TDasmList& dasm = dump.Dasm;
  const TRecCmd cmd = dasm.Cmd(ref);
  o.Open("{", true);
  o.Key("addr").Number(dasm.Addr(ref));
  o.Key("word").Number(ref.Word());
  o.Key("kind").Plain(kKinds[static_cast<int>(ref.Kind())]);
  o.Key("words").Open("[");
  const TWordRange range = RecordWords(dump, ref, cmd);
  for (int64_t w = range.First; w < range.First + range.Count; ++w) o.Number(dump.CodeWord(w));
  o.Close("]");
  o.Key("name").Plain(CmdName(cmd.Cmd, ref.Kind()));
  if (ref.Kind() == TCmdKind::Instruction) o.Key("opcode").Number(cmd.Cmd);
  o.Key("operands").Open("[");
  for (const TOperand& op : dasm.Operands(ref).Operands) {
    if (op.Kind != kNoOperand) o.Number(op.Value);
  }
  o.Close("]");
  int32_t place = 0;
  int32_t proc = -1;
  if (NamedPlace(dump, RecordFlow(ref, cmd), cmd, here, &place, &proc)) {
    o.Key("target").Number(place);
    if (proc >= 0 && proc != here)
      o.Key("target_procedure").String(dump.ProcName(dump.Procs[proc]));
  }
  if (ref.Kind() == TCmdKind::CaseEntry) o.Key("case").Number(dump.CaseOrdinal(ref));
  if (dasm.Visited(ref)) o.Key("depth").Number(dasm.Stack(ref));
  const std::string label = RecordLabel(dump, ref, cmd);
  if (!label.empty()) o.Key("label").Plain(label);
  if (listed != nullptr) {
    o.Key("marks").Open("[");
    if (!PathMark(*listed).empty()) o.Plain(PathMark(*listed));
    for (const TDumpLine* line : listed->Lines) {
      const std::string_view mark = ProblemMark(*line);
      if (!mark.empty()) o.Plain(mark);
    }
    o.Close("]").Key("log").Open("[");
    for (const TDumpLine* line : listed->Lines) o.String(line->Text);
    o.Close("]");
  }
  o.Close("}");
}

void Procedure(TJsonOut& o, const TDump& dump, int32_t index, TDumpRecords& records) {
  const TDumpProc& proc = dump.Procs[index];
  o.Open("{", true);
  o.Key("name").String(dump.ProcName(proc));
  o.Key("entry_word").Number(dump.Symb(proc).CodeIndex);
  o.Key("entry").Number(dump.Entry(proc));
  o.Key("frame").Number(proc.Frame);
  o.Key("deepest").Number(proc.MaxStack);
  o.Key("raised").Bool(proc.Raised());
  Lines(o, "log", dump, proc.FirstLine, proc.EndLine, [](const TDumpLine& l) { return !l.Rec; });
  o.Key("records").Open("[");
  records.Fill(dump, proc);
  for (const TDumpRecord& r : records.List()) Record(o, dump, r.Rec, index, &r);
  o.Close("]}");
}

// Every problem as an object, in the order of the log: its kind, the address
// it concerns (null for none), the procedure being traced (null outside the
// traces), the message and the log's line.
void Problems(TJsonOut& o, const TDump& dump) {
  o.Key("problems").Open("[");
  for (const TDumpLine& line : dump.Lines) {
    o.Open("{", true).Key("kind").Plain(NameOf(line.Kind)).Key("address");
    line.Address ? o.Number(*line.Address) : o.Null();
    o.Key("procedure");
    line.Proc >= 0 ? o.String(dump.ProcName(dump.Procs[static_cast<size_t>(line.Proc)])) : o.Null();
    o.Key("message").String(line.Message).Key("line").String(line.Text).Close("}");
  }
  o.Close("]");
}

// The name at offset in the string table; null where it holds none.
void NameAt(TJsonOut& o, const TDump& dump, int32_t offset) {
  if (const std::optional<TRecStrg> strg = dump.StrgList.Find(offset)) {
    o.String(strg->Name);
  } else {
    o.Null();
  }
}

}  // namespace

void WriteListingJson(const TDump& dump, const std::string& fileName, const TListingFilter& filter,
                      std::ostream& out) {
  TText t(out);
  TJsonOut o(t);
  o.Open("{");
  Head(o, dump, fileName);
  Lines(o, "log", dump, 0, dump.Lines.size(), [](const TDumpLine&) { return true; });
  Problems(o, dump);
  // Objects in the order of the object table, each with the procedures the
  // filter keeps; the trace pass met them in that order.
  o.Key("objects").Open("[");
  TDumpRecords records;
  int32_t open = -1;  // the object whose procedures are being written
  for (int32_t i = 0; i < static_cast<int32_t>(dump.Procs.size()); ++i) {
    const TDumpProc& proc = dump.Procs[i];
    if (!filter.Keeps(dump, proc)) continue;
    if (proc.Obj != open) {
      if (open >= 0) o.Close("]}");
      const TRecObject& obj = dump.Object(proc);
      o.Open("{", true).Key("id").Number(obj.Id).Key("parent").Number(obj.ParentId);
      o.Key("procedures").Open("[");
      open = proc.Obj;
    }
    Procedure(o, dump, i, records);
  }
  if (open >= 0) o.Close("]}");
  o.Close("]").Key("unreached").Open("[");
  if (!filter.Narrowed()) {
    for (const std::vector<TCmdRef>& run : Unreached(dump)) {
      o.Open("{", true);
      o.Key("from").Number(dump.Dasm.Addr(run.front()));
      o.Key("to").Number(dump.Dasm.Addr(run.back()));
      o.Key("records").Open("[");
      for (TCmdRef ref : run) Record(o, dump, ref, dump.ProcAt(dump.Dasm.Addr(ref)), nullptr);
      o.Close("]}");
    }
  }
  o.Close("]}");
  t.EndLine();
}

void WriteTablesJson(const TDump& dump, const std::string& fileName, std::ostream& out) {
  TText t(out);
  TJsonOut o(t);
  o.Open("{");
  Head(o, dump, fileName);
  const TStorySymbols& s = dump.Symbols;
  o.Key("compile_time").Number(CompileTime(dump));
  o.Key("objects").Open("[");
  for (const TRecObject& obj : s.ObjList) {
    o.Open("{", true).Key("id").Number(obj.Id).Key("parent").Number(obj.ParentId);
    o.Key("info").Number(obj.Info).Key("procedures").Open("[");
    for (const TRecSymb& symb : obj.SymbList) {
      o.Open("{", true).Key("entry_word").Number(symb.CodeIndex);
      o.Key("entry").Number(AddrOfWord(symb.CodeIndex));
      o.Key("frame").Number(symb.FrameSize);
      o.Key("name_offset").Number(symb.NameOffset);
      NameAt(o.Key("name"), dump, symb.NameOffset);
      o.Close("}");
    }
    o.Close("]").Key("variables").Open("[");
    for (const TRecVar& var : obj.VarsList) {
      o.Open("{", true).Key("slot").Number(var.Slot);
      o.Key("abs_slot").Number(AbsSlot(obj, var));
      o.Key("name_offset").Number(var.NameOffset);
      NameAt(o.Key("name"), dump, var.NameOffset);
      o.Key("attr").Number(var.Attr).Key("attr2").Number(var.Attr2);
      o.Close("}");
    }
    o.Close("]}");
  }
  o.Close("]").Key("strings").Open("[");
  for (const TRecStrg& strg : dump.StrgList.Names()) {
    o.Open("{", true).Key("offset").Number(strg.Offset).Key("name").String(strg.Name).Close("}");
  }
  o.Close("]}");
  t.EndLine();
}
