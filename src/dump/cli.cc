#include "dump/cli.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "dump/listing.h"
#include "dump/text.h"
#include "platform/disk.h"
#include "platform/quote.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Every line on standard error starts so, as it does for the other tools a
// script may run beside qrndump.
constexpr std::string_view kPrefix = "qrndump: ";

// An address as the error log prints it: up to eight hexadecimal digits,
// with or without "0x" before them.
bool ParseAddr(std::string text, int32_t* addr) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.erase(0, 2);
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *addr = static_cast<int32_t>(value);
  return true;
}

}  // namespace

int QrndumpMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Lists what qrngen sees in a compiled script object file: for each procedure its\n"
      "instructions with the stack depth before each, the problems qrngen would log\n"
      "beside the instructions they concern, and the code no trace reached. Writes\n"
      "no file.",
      "qrndump");
  std::string file;
  bool tables = false;
  bool json = false;
  std::vector<std::string> addrs;
  TListingFilter filter;
  app.add_option("FILE", file, "the object file")->required();
  CLI::Option* tablesFlag =
      app.add_flag("--tables", tables, "list the head and the tables instead of the code");
  // The tables are listed whole: they are the file's tables as stored, whose
  // entries refer to each other by position and offset, and an address or
  // a problem belongs to the code, not to them.
  tablesFlag->excludes(
      app.add_option("--proc", filter.Procs, "only the procedures of this name (repeatable)")
          ->allow_extra_args(false));
  tablesFlag->excludes(
      app.add_option("--addr", addrs,
                     "only the procedures whose traces reached this address, in hexadecimal "
                     "as the error log prints it (repeatable)")
          ->allow_extra_args(false));
  tablesFlag->excludes(
      app.add_flag("--problems", filter.Problems, "only the procedures with a problem"));
  app.add_flag("--json", json, "the same as one JSON document");
  app.set_version_flag("--version", "qrndump " + std::string(kVersion));
  // A message about the command line quotes the arguments as given, which may
  // hold any byte: escaped once, here, as every name is.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string(kPrefix) + Escaped(e.what()) + "\n" + std::string(kPrefix) +
           "Run with --help for more information.\n";
  });

  try {
    app.parse(argc, argv);
    for (const std::string& a : addrs) {
      int32_t addr = 0;
      if (!ParseAddr(a, &addr)) {
        throw CLI::ValidationError("--addr", "\"" + a + "\" is no hexadecimal address");
      }
      filter.Addrs.push_back(addr);
    }
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, out, err);
    return status == 0 ? kExitOk : kExitUsage;
  }

  try {
    if (const int error = disk.Examine(file); error != 0) throw CannotOpen(file, error);
    TDump dump(disk, file);
    // A name or an address that matches nothing is most likely mistyped:
    // said, and the status says it too, but the listing of what did match
    // still comes.
    const std::vector<std::string> unmatched = Unmatched(dump, filter);
    for (const std::string& line : unmatched) err << kPrefix << line << std::endl;
    if (tables && json) {
      WriteTablesJson(dump, file, out);
    } else if (tables) {
      WriteTables(dump, file, out);
    } else if (json) {
      WriteListingJson(dump, file, filter, out);
    } else {
      WriteListing(dump, file, filter, out);
    }
    // A listing cut short (standard output closed, a full disk) must not
    // pass for a whole one.
    if (!out.flush()) {
      err << kPrefix << "Cannot write the listing of file " << Quoted(file) << " to standard output"
          << std::endl;
      return kExitFailure;
    }
    return unmatched.empty() ? kExitOk : kExitFailure;
  } catch (const std::bad_alloc&) {
    err << kPrefix << "Cannot list file " << Quoted(file) << ": out of memory" << std::endl;
  } catch (const std::exception& e) {
    // The message names the file already escaped.
    err << kPrefix << e.what() << std::endl;
  }
  return kExitFailure;
}
