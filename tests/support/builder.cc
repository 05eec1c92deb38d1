#include "support/builder.h"

#include "model/stream.h"
#include "support/assembler.h"

namespace {

void WriteWords(TBufferStream& out, const std::vector<int32_t>& words) {
  for (int32_t w : words) out.WriteDWord(static_cast<uint32_t>(w));
}

}  // namespace

ObjectFileBuilder::ObjectFileBuilder() : tables_(1) {}

ObjectFileBuilder& ObjectFileBuilder::Proc(int32_t codeIndex, std::string_view name,
                                           int32_t frameSize) {
  return Proc(codeIndex, AddName(name), frameSize);
}

ObjectFileBuilder& ObjectFileBuilder::Proc(int32_t codeIndex, int32_t nameOffset,
                                           int32_t frameSize) {
  Current().symb.insert(Current().symb.end(), {codeIndex, nameOffset, frameSize});
  return *this;
}

ObjectFileBuilder& ObjectFileBuilder::Var(int32_t slot, std::string_view name, int32_t attr,
                                          int32_t attr2) {
  return Var(slot, AddName(name), attr, attr2);
}

ObjectFileBuilder& ObjectFileBuilder::Var(int32_t slot, int32_t nameOffset, int32_t attr,
                                          int32_t attr2) {
  Current().vars.insert(Current().vars.end(), {slot, nameOffset, attr, attr2});
  return *this;
}

ObjectFileBuilder& ObjectFileBuilder::Object(int32_t id, int32_t parentId, int32_t info) {
  Table& table = tables_.emplace_back();
  table.id = id;
  table.parentId = parentId;
  table.info = info;
  return *this;
}

ObjectFileBuilder& ObjectFileBuilder::Ptch(int32_t count, std::vector<int32_t> words) {
  ptch_.emplace(count, std::move(words));
  return *this;
}

ObjectFileBuilder& ObjectFileBuilder::Names(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    names_.push_back(name);
    offsets_.emplace(name, tableSize_);
    tableSize_ += static_cast<int32_t>(name.size()) + 1;
  }
  return *this;
}

int32_t ObjectFileBuilder::AddName(std::string_view name) {
  int32_t offset = NameOffset(name);
  if (offset >= 0) return offset;
  Names({std::string(name)});
  return NameOffset(name);
}

int32_t ObjectFileBuilder::NameOffset(std::string_view name) const {
  auto it = offsets_.find(std::string(name));
  return it == offsets_.end() ? -1 : it->second;
}

std::vector<uint8_t> ObjectFileBuilder::Build() const {
  TBufferStream out;
  out.WriteText(magic_);
  out.WriteDWord(static_cast<uint32_t>(wordCount_.value_or(static_cast<int32_t>(code_.size()))));
  for (uint16_t w : code_) out.WriteWord(w);
  out.WriteText(ctimTag_);
  out.WriteDWord(static_cast<uint32_t>(compileTime_));

  // The version as the loader derives it; the word at byte 8 is the first
  // code word, or the start of the "CTIM" tag when there is no code.
  int version = magic_ == "STO2" ? 2 : magic_ == "STO3" ? 3 : 0;
  bool firstWordZero = out.Size() < 10 || (out.Data()[8] == 0 && out.Data()[9] == 0);
  if (version == 2 && !firstWordZero) version = 1;
  if (compileTime_ > 0x42000000) version = 4;

  auto writeTables = [&](const Table& t) {
    out.WriteText(t.symbTag);
    out.WriteDWord(static_cast<uint32_t>(t.symbCount.value_or(t.symb.size() / 3)));
    WriteWords(out, t.symb);
    out.WriteText(t.varsTag.value_or(version >= 3 ? "VAR2" : "VARS"));
    out.WriteDWord(static_cast<uint32_t>(t.varsCount.value_or(t.vars.size() / 4)));
    for (size_t i = 0; i < t.vars.size(); i += 4) {
      WriteWords(out, {t.vars[i], t.vars[i + 1], t.vars[i + 2]});
      if (version >= 3) out.WriteDWord(static_cast<uint32_t>(t.vars[i + 3]));
    }
  };
  writeTables(tables_[0]);

  out.WriteText(objxTag_);
  if (objxTag_ == "OBJ2") version = 1;
  out.WriteDWord(static_cast<uint32_t>(objectCount_.value_or(tables_.size() - 1)));
  for (size_t i = 1; i < tables_.size(); ++i) {
    const Table& t = tables_[i];
    WriteWords(out, {t.id, t.parentId});
    if (version != 1) out.WriteDWord(static_cast<uint32_t>(t.info));
    writeTables(t);
  }

  if (ptch_) {
    out.WriteText("PTCH");
    out.WriteDWord(static_cast<uint32_t>(ptch_->first));
    WriteWords(out, ptch_->second);
  }

  out.WriteText(strgTag_);
  std::vector<uint8_t> stored = strgBytes_.value_or(Scramble(PlainStringTable(names_)));
  out.WriteBytes(stored.data(), static_cast<int32_t>(stored.size()));
  for (int32_t i = 0; i < trailingZeros_; ++i) out.WriteByte(0);
  return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
}

std::vector<uint8_t> PlainStringTable(const std::vector<std::string>& names) {
  std::vector<uint8_t> plain;
  for (const std::string& name : names) {
    plain.insert(plain.end(), name.begin(), name.end());
    plain.push_back(0);
  }
  return plain;
}

std::vector<uint8_t> Scramble(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> stored(plain.size());
  uint8_t before = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    stored[i] = static_cast<uint8_t>(~plain[i] - before);
    before = stored[i];
  }
  return stored;
}

std::vector<uint8_t> ManyProcedures(int count, uint16_t frame) {
  ObjectFileBuilder builder;
  builder.Names({"p"});
  std::vector<uint16_t> code = {0x0000};
  for (int i = 0; i < count; ++i) {
    builder.Proc(static_cast<int32_t>(code.size()), 0, frame);
    code.insert(code.end(), {kSetmem, frame, kPush0 + 1, kPush0 + 2, kAdd, kReturn});
  }
  return builder.Code(code).Build();
}
