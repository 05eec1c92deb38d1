// The listing of what qrngen saw, as text and as JSON, and the tables of the
// object file.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dump/dump.h"

// Which procedures a listing shows: all of them, or those that the options
// name. Names and addresses each keep a procedure that matches any of them;
// the three options together keep those that match all three.
struct TListingFilter {
  std::vector<std::string> Procs;  // by name
  std::vector<int32_t> Addrs;      // whose traces reached a record at one of these addresses
  bool Problems = false;           // with a line in the error log

  bool Keeps(const TDump& dump, const TDumpProc& proc) const;
  bool Narrowed() const { return !Procs.empty() || !Addrs.empty() || Problems; }
};

// What the options that narrow the listing matched in the file: one line
// for each name that no procedure has and for each address at which no trace
// reached a record. An address inside an instruction or a case entry stands
// for that record from then on (filter.Addrs changes), and a line says so.
// Empty when every name and address matched.
std::vector<std::string> Unmatched(const TDump& dump, TListingFilter& filter);

// The listing: what loaded, then for each object and each of its procedures
// a header line and its records, each problem followed by its log line, then
// the code that no trace reached.
void WriteListing(const TDump& dump, const std::string& fileName, const TListingFilter& filter,
                  std::ostream& out);
void WriteListingJson(const TDump& dump, const std::string& fileName, const TListingFilter& filter,
                      std::ostream& out);

// The head and the tables: per object its procedures and variables, then the
// string table; names that do not resolve are marked.
void WriteTables(const TDump& dump, const std::string& fileName, std::ostream& out);
void WriteTablesJson(const TDump& dump, const std::string& fileName, std::ostream& out);
