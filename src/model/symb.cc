/*
 * Seeds the object list with the root object (id 0, parent -1) at construction. AddObject returns
 * the existing entry for an id already present rather than appending a second.
 */
#include "model/symb.h"

#include "driver/utils.h"
#include "platform/disk.h"

TStorySymbols::TStorySymbols() { AddObject(0, 0, -1); }

TRecObject* TStorySymbols::FindObject(int32_t id) { return ObjList.Find(id); }

TRecObject* TStorySymbols::AddObject(int32_t ordinal, int32_t id, int32_t parentId) {
  if (TRecObject* existing = FindObject(id)) return existing;
  TRecObject obj;
  obj.Ordinal = ordinal;
  obj.Id = id;
  obj.ParentId = parentId;
  return &ObjList[ObjList.Add(std::move(obj))];
}

bool TStorySymbols::LoadFromFile(Disk&, const std::string&, TErrorLog&) { return false; }  // TODO
