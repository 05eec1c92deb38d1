// The listing and the tables as JSON (the fields are described in
// doc/qrndump.md). A large script's listing does not fit in memory as one
// document, so the outer object is written piece by piece and each procedure
// goes out as a document of its own.
#include <nlohmann/json.hpp>

#include "analysis/intrp.h"
#include "dump/listing.h"
#include "dump/names.h"

namespace {

using nlohmann::json;

// Names and file names are bytes as the file holds them, not always UTF-8:
// what is not UTF-8 is replaced rather than refused.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Writes the fields of one object, the first of them opening it.
class TObjectOut {
 public:
  explicit TObjectOut(std::ostream& out) : out_(out) { out_ << '{'; }
  ~TObjectOut() { out_ << "}\n"; }
  std::ostream& Key(const char* key) {
    out_ << (first_ ? "" : ",") << '"' << key << "\":";
    first_ = false;
    return out_;
  }
  void Field(const char* key, const json& value) { Key(key) << Dump(value); }

 private:
  std::ostream& out_;
  bool first_ = true;
};

json Lines(const TDump& dump, bool (*keep)(const TDumpLine&)) {
  json lines = json::array();
  for (const TDumpLine& line : dump.Lines) {
    if (keep(line)) lines.push_back(line.Text);
  }
  return lines;
}

void Head(TObjectOut& o, const TDump& dump, const std::string& fileName) {
  const TBufferStream& code = dump.Symbols.CodeBuf;
  o.Field("file", fileName);
  o.Field("magic", code.Size() >= 8 ? json(std::string(reinterpret_cast<const char*>(code.Data()), 4))
                                    : json());
  o.Field("version", dump.Symbols.LoadedVersion);
  o.Field("code_words", dump.CodeWords());
  o.Field("loaded", dump.Loaded);
  o.Field("loader", Lines(dump, [](const TDumpLine& l) { return l.Proc < 0; }));
}

json Record(const TDump& dump, TCmdRef ref, int32_t here, const TDumpRecord* listed) {
  static constexpr const char* kKinds[] = {"instruction", "case", "end"};
  const TDasmList& dasm = dump.Dasm;
  json r;
  r["addr"] = dasm.Addr(ref);
  r["word"] = ref.Word();
  r["kind"] = kKinds[static_cast<int>(ref.Kind())];
  const TRecCmd cmd = dasm.Cmd(ref);
  json words = json::array();
  const TWordRange range = RecordWords(dump, ref, cmd);
  for (int64_t w = range.First; w < range.First + range.Count; ++w) words.push_back(dump.CodeWord(w));
  r["words"] = words;
  r["name"] = CmdName(cmd.Cmd, ref.Kind());
  if (ref.Kind() == TCmdKind::Instruction) r["opcode"] = cmd.Cmd;
  json operands = json::array();
  const TCmdOperands ops = dasm.Operands(ref);
  for (const TOperand& op : ops.Operands) {
    if (op.Kind != kNoOperand) operands.push_back(op.Value);
  }
  r["operands"] = operands;
  int32_t place = 0;
  int32_t proc = -1;
  if (NamedPlace(dump, RecordFlow(ref, cmd), cmd, here, &place, &proc)) {
    r["target"] = place;
    if (proc >= 0 && proc != here) r["target_procedure"] = dump.ProcName(dump.Procs[proc]);
  }
  if (ref.Kind() == TCmdKind::CaseEntry) r["case"] = dump.CaseOrdinal(ref);
  if (dasm.Visited(ref)) r["depth"] = dasm.Stack(ref);
  const std::string label = RecordLabel(dump, ref, cmd);
  if (!label.empty()) r["label"] = label;
  if (listed != nullptr) {
    json marks = json::array();
    if (!PathMark(*listed).empty()) marks.push_back(PathMark(*listed));
    json lines = json::array();
    for (const TDumpLine* line : listed->Lines) {
      const std::string_view mark = ProblemMark(line->Text);
      if (!mark.empty()) marks.push_back(mark);
      lines.push_back(line->Text);
    }
    r["marks"] = marks;
    r["log"] = lines;
  }
  return r;
}

json Procedure(const TDump& dump, int32_t index) {
  const TDumpProc& proc = dump.Procs[index];
  const TRecSymb& symb = dump.Symb(proc);
  json p;
  p["name"] = dump.ProcName(proc);
  p["entry_word"] = symb.CodeIndex;
  p["entry"] = dump.Entry(proc);
  p["frame"] = proc.Frame;
  p["deepest"] = proc.MaxStack;
  p["raised"] = proc.Raised();
  json lines = json::array();
  for (size_t i = proc.FirstLine; i < proc.EndLine; ++i) {
    if (!dump.Lines[i].Rec) lines.push_back(dump.Lines[i].Text);
  }
  p["log"] = lines;
  json records = json::array();
  TDumpRecords listed;
  listed.Fill(dump, proc);
  for (const TDumpRecord& r : listed.List()) records.push_back(Record(dump, r.Rec, index, &r));
  p["records"] = records;
  return p;
}

std::string NameAt(const TDump& dump, int32_t offset, bool* found) {
  const std::optional<TRecStrg> strg = dump.Symbols.StrgList.Find(offset);
  *found = strg.has_value();
  return strg ? std::string(strg->Name) : std::string();
}

}  // namespace

void WriteListingJson(const TDump& dump, const std::string& fileName,
                      const TListingFilter& filter, std::ostream& out) {
  TObjectOut o(out);
  Head(o, dump, fileName);
  o.Field("log", Lines(dump, [](const TDumpLine&) { return true; }));
  // Objects in the order of the object table, each with the procedures the
  // filter keeps; the trace pass met them in that order.
  std::ostream& objects = o.Key("objects");
  objects << '[';
  int32_t open = -1;  // the object whose procedures are being written
  for (int32_t i = 0; i < static_cast<int32_t>(dump.Procs.size()); ++i) {
    const TDumpProc& proc = dump.Procs[i];
    if (!filter.Keeps(dump, proc)) continue;
    if (proc.Obj != open) {
      const TRecObject& obj = dump.Object(proc);
      objects << (open >= 0 ? "]},\n" : "\n") << "{\"id\":" << obj.Id
              << ",\"parent\":" << obj.ParentId << ",\"procedures\":[";
    } else {
      objects << ",\n";
    }
    open = proc.Obj;
    objects << Dump(Procedure(dump, i));
  }
  objects << (open >= 0 ? "]}]" : "]");
  std::ostream& unreached = o.Key("unreached");
  unreached << '[';
  if (!filter.Narrowed()) {
    bool first = true;
    for (const std::vector<TCmdRef>& run : Unreached(dump)) {
      json records = json::array();
      for (TCmdRef ref : run) {
        records.push_back(Record(dump, ref, dump.ProcAt(dump.Dasm.Addr(ref)), nullptr));
      }
      unreached << (first ? "\n" : ",\n")
                << Dump({{"from", dump.Dasm.Addr(run.front())},
                         {"to", dump.Dasm.Addr(run.back())},
                         {"records", records}});
      first = false;
    }
  }
  unreached << ']';
}

void WriteTablesJson(const TDump& dump, const std::string& fileName, std::ostream& out) {
  TObjectOut o(out);
  Head(o, dump, fileName);
  const TStorySymbols& s = dump.Symbols;
  o.Field("compile_time", CompileTime(dump));
  json objects = json::array();
  for (const TRecObject& obj : s.ObjList) {
    json procs = json::array();
    for (const TRecSymb& symb : obj.SymbList) {
      bool found = false;
      std::string name = NameAt(dump, symb.NameOffset, &found);
      procs.push_back({{"entry_word", symb.CodeIndex},
                       {"entry", AddrOfWord(symb.CodeIndex)},
                       {"frame", symb.FrameSize},
                       {"name_offset", symb.NameOffset},
                       {"name", found ? json(name) : json()}});
    }
    json vars = json::array();
    for (const TRecVar& var : obj.VarsList) {
      bool found = false;
      std::string name = NameAt(dump, var.NameOffset, &found);
      vars.push_back({{"slot", var.Slot},
                      {"abs_slot", AbsSlot(obj, var)},
                      {"name_offset", var.NameOffset},
                      {"name", found ? json(name) : json()},
                      {"attr", var.Attr},
                      {"attr2", var.Attr2}});
    }
    objects.push_back({{"id", obj.Id},
                       {"parent", obj.ParentId},
                       {"info", obj.Info},
                       {"procedures", procs},
                       {"variables", vars}});
  }
  o.Field("objects", objects);
  json strings = json::array();
  for (const TRecStrg& strg : s.StrgList.Names()) strings.push_back({{"offset", strg.Offset}, {"name", strg.Name}});
  o.Field("strings", strings);
}
