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

// What the options ask of every file.
struct Request {
  bool tables = false;
  bool json = false;
  TListingFilter filter;
};

// Lists one file as asked, after an empty line when an earlier file was
// listed (listed says so, and is set). Gives kExitFailure when the file
// cannot be read or listed, or a --proc or --addr value matched nothing in
// it, each said on err.
int ListFile(Disk& disk, const std::string& file, const Request& request, bool& listed,
             std::ostream& out, std::ostream& err) {
  try {
    if (const int error = disk.Examine(file); error != 0) throw CannotOpen(file, error);
    TDump dump(disk, file);
    // A name or an address that matches nothing is most likely mistyped:
    // said, and the status says it too, but the listing of what did match
    // still comes. An address inside an instruction stands for it in this
    // file only.
    TListingFilter filter = request.filter;
    const std::vector<std::string> unmatched = Unmatched(dump, filter);
    for (const std::string& line : unmatched) {
      err << kPrefix << Escaped(file) << ": " << line << std::endl;
    }
    if (listed) out << '\n';
    listed = true;
    if (request.tables && request.json) {
      WriteTablesJson(dump, file, out);
    } else if (request.tables) {
      WriteTables(dump, file, out);
    } else if (request.json) {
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

}  // namespace

int QrndumpMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Lists what qrngen sees in each compiled script object file FILE, in turn: for\n"
      "each procedure its instructions with the stack depth before each, the problems\n"
      "qrngen would log beside the instructions they concern, and the code no trace\n"
      "reached. Writes no file.",
      "qrndump");
  std::vector<std::string> files;
  std::vector<std::string> addrs;
  Request request;
  TListingFilter& filter = request.filter;
  app.add_option("FILE", files, "the object files, each listed in turn")->required();
  CLI::Option* tablesFlag =
      app.add_flag("--tables", request.tables, "list the head and the tables instead of the code");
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
  app.add_flag("--json", request.json, "the same as one JSON document per file");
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

  // Each file in turn, as objdump lists several: each listing starts with
  // the line that names its file, and a file that fails does not stop the
  // others, but a standard output that cannot be written does.
  int status = kExitOk;
  bool listed = false;
  for (const std::string& file : files) {
    if (ListFile(disk, file, request, listed, out, err) != kExitOk) status = kExitFailure;
    if (!out) break;
  }
  return status;
}
