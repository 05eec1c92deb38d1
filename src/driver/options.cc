#include "driver/options.h"

#include <getopt.h>

#include <cstring>

#include "platform/quote.h"

namespace {

// The values getopt_long gives the options without a short form.
enum : int {
  kVersion = 256,
  kSettings,
  kNoSettings,
  kPch,
  kNoPch,
  kObj,
  kNoObj,
  kLog,
  kOutDir,
  kFailOnError,
  kCheck,
  kDiagnosticsFormat,
  kSarif,
  kMaxProblems,
};

// The one table of options; --help (driver.cc) and qrngen(1) describe them.
constexpr struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"quiet", no_argument, nullptr, 'q'},
    {"settings", required_argument, nullptr, kSettings},
    {"no-settings", no_argument, nullptr, kNoSettings},
    {"pch", required_argument, nullptr, kPch},
    {"no-pch", no_argument, nullptr, kNoPch},
    {"obj", required_argument, nullptr, kObj},
    {"no-obj", no_argument, nullptr, kNoObj},
    {"log", required_argument, nullptr, kLog},
    {"out-dir", required_argument, nullptr, kOutDir},
    {"fail-on-error", no_argument, nullptr, kFailOnError},
    {"check", no_argument, nullptr, kCheck},
    {"diagnostics-format", required_argument, nullptr, kDiagnosticsFormat},
    {"sarif", required_argument, nullptr, kSarif},
    {"max-problems", required_argument, nullptr, kMaxProblems},
    {"jobs", required_argument, nullptr, 'j'},
    {nullptr, 0, nullptr, 0},
};
// ":" first: a missing argument is told apart from an unknown option, and
// getopt_long prints nothing itself.
constexpr char kShortOptions[] = ":hqj:";

const char* LongName(int value) {
  for (const struct option& o : kLongOptions) {
    if (o.name != nullptr && o.val == value) return o.name;
  }
  return "";
}

// A count of problems: decimal digits alone, at most 18 of them.
std::optional<int64_t> Count(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Takes what one option asks for into options. The error when its argument
// is empty or not one it takes; empty when none.
std::string Take(int value, const char* arg, TOptions& options) {
  const std::string text = arg != nullptr ? arg : "";
  switch (value) {
    case 'h':
      options.help = true;
      break;
    case kVersion:
      options.version = true;
      break;
    case 'q':
      options.quiet = true;
      break;
    case kSettings:
      options.settings = TOptions::kFile, options.settingsFile = text;
      break;
    case kNoSettings:
      options.settings = TOptions::kNone;
      break;
    case kPch:
      options.pch = {TOutputOption::kNamed, text};
      break;
    case kNoPch:
      options.pch = {TOutputOption::kOff, ""};
      break;
    case kObj:
      options.obj = {TOutputOption::kNamed, text};
      break;
    case kNoObj:
      options.obj = {TOutputOption::kOff, ""};
      break;
    case kLog:
      options.log = text;
      break;
    case kOutDir:
      options.outDir = text;
      break;
    case kFailOnError:
      options.failOnError = true;
      break;
    case kCheck:
      options.check = options.quiet = true;
      break;
    case kDiagnosticsFormat:
      if (text != "text" && text != "json") {
        return "Option \"--diagnostics-format\" takes \"text\" or \"json\".";
      }
      options.diagnostics = text == "json" ? DiagnosticsFormat::kJson : DiagnosticsFormat::kText;
      break;
    case kSarif:
      options.sarif = text;
      break;
    case kMaxProblems:
      options.maxProblems = Count(text);
      if (!options.maxProblems) return "Option \"--max-problems\" takes a number.";
      break;
    case 'j':
      options.jobs = Count(text);
      if (options.jobs.value_or(0) < 1) return "Option \"--jobs\" takes a number, 1 or more.";
      break;
  }
  if (arg != nullptr && *arg == '\0') {
    return "Option \"--" + std::string(LongName(value)) + "\" needs a name after it.";
  }
  return "";
}

// The argument that getopt_long, called with optind at from, stopped at: it
// works on the first one from there that looks like an option, as it skips
// (and later moves) the files before it.
const char* OptionAt(int argc, char** argv, int from) {
  for (int i = from; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') return argv[i];
  }
  return "";
}

std::string Unknown(const std::string& arg) {
  return "Unknown option " + Quoted(arg) + ": a file of that name is reached as " +
         Quoted("./" + arg) + ".";
}

void Fail(TCommandLine& line, std::string error) {
  if (line.usage) return;  // the first error is the one told
  line.usage = true;
  line.error = std::move(error);
}

// Reads the options; getopt_long leaves optind at the first file.
void ReadOptions(int argc, char** argv, TCommandLine& line) {
  optind = 0;  // starts getopt_long afresh, for every call in a process
  opterr = 0;
  for (;;) {
    const int from = optind == 0 ? 1 : optind;
    const int value = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (value == -1) break;
    const std::string arg = OptionAt(argc, argv, from);
    if (value == '?') {
      Fail(line, Unknown(arg));
    } else if (value == ':') {
      // A missing argument is refused as an empty one.
      Fail(line, Take(optopt, "", line.options));
    } else if (std::string error = Take(value, optarg, line.options); !error.empty()) {
      Fail(line, std::move(error));
    }
  }
}

}  // namespace

TCommandLine ParseCommandLine(int argc, char** argv) {
  TCommandLine line;
  ReadOptions(argc, argv, line);
  // After "--" every argument is a file; before it, one that starts with "-"
  // was taken for an option ("-" alone is none, and is refused as one).
  const bool ended = optind > 1 && std::strcmp(argv[optind - 1], "--") == 0;
  for (int i = optind; i < argc; ++i) {
    if (!ended && argv[i][0] == '-') Fail(line, Unknown(argv[i]));
    line.files.emplace_back(argv[i]);
  }
  const TOptions& o = line.options;
  if (line.usage || o.help || o.version) return line;
  if (line.files.empty()) Fail(line, "");
  if (o.NamesOneFilesOutputs() && line.files.size() > 1) {
    Fail(line, "Options --pch, --obj and --log name the outputs of one FILE; " +
                   std::to_string(line.files.size()) + " were given.");
  }
  return line;
}
