/*
 * Builds one CLI11 parser per command and turns the outcome of parsing into an exit status or a
 * go-ahead. Each Make function starts from NewParser, which sets the shared formatter and
 * defaults, and binds its options by reference to the caller's struct, so that struct must outlive
 * the parser. Checks see a value's raw text first and answer an empty string or a short reason,
 * which Parse later cuts out of CLI11's message and rewords. Synopses are written by hand while
 * the option lists are read from the parsers, so a new option needs its synopsis changed too.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace eh::app {

namespace {

// A failed check's reason: "bad value" reads "bad value for --x", any other "--x <reason>".
constexpr const char* kBadValue = "bad value";

// Text with every line indented by `indent` spaces.
std::string Indented(std::string_view text, int indent) {
  // A last newline makes no difference: "a\nb" and "a\nb\n" both come out as two indented lines,
  // each ended by a newline. Empty text gives an empty string, so an empty description adds no
  // line to the help.
  std::string out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.append(static_cast<size_t>(indent), ' ').append(text.substr(0, nl)).append("\n");
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The help as the user guide shows it: the synopsis, what the command does, then each
// option with its value's placeholder and its description below it.
class HelpFormat : public CLI::Formatter {
 public:
  explicit HelpFormat(std::string synopsis) : synopsis_(std::move(synopsis)) {}

  // The first line gets "usage: " and later ones seven spaces, the same width, so the columns
  // lined up by hand in the synopsis stay lined up. It is apart from make_help so that PrintUsage
  // can show the synopsis alone after a bad command line.
  std::string Usage() const {
    std::string out;
    std::string_view rest(synopsis_);
    for (bool first = true; !rest.empty(); first = false) {
      const size_t nl = rest.find('\n');
      out.append(first ? "usage: " : "       ").append(rest.substr(0, nl)).append("\n");
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return out;
  }

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string out = Usage() + Indented(app->get_description(), 4);
    // Leaves out options without a long name, which is how the positional words are declared, and
    // CLI11's own help option.
    const auto options = app->get_options([app](const CLI::Option* o) {
      return !o->get_lnames().empty() && o != app->get_help_ptr();
    });
    if (!options.empty()) out += "  options:\n";
    for (const CLI::Option* o : options) {
      // A value's placeholder is set off by a space, as in "--frames N"; an option with an empty
      // type name, such as a flag, ends after its name.
      const std::string value = o->get_type_name();
      // "--watch[=MODE]": a value that may be left out is written on to the name.
      const char* gap = value.empty() || value.starts_with("[=") ? "" : " ";
      out += "    --" + o->get_lnames().front() + gap + value + "\n";
      out += Indented(o->get_description(), 8);
    }
    return out;
  }

 private:
  std::string synopsis_;
};

// The defaults have to be set before the first option is added, since CLI11 copies them into an
// option when it is created. An option that wants each of its values, such as --lua-path, sets its
// own policy afterwards.
std::unique_ptr<CLI::App> NewParser(const char* name, const char* synopsis, const char* about) {
  auto app = std::make_unique<CLI::App>(about, name);
  app->formatter(std::make_shared<HelpFormat>(synopsis));
  // The last of an option given twice counts, as a shell alias followed by an override wants.
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  return app;
}

// A check whose description stays out of the help's placeholders.
CLI::Validator Check(std::function<std::string(std::string&)> fn) {
  return CLI::Validator(std::move(fn), "");
}

// The whole text has to be a number: "12" passes for a long, "12x" fails because one character is
// left over. from_chars also refuses a leading space or plus sign and reports overflow through ec,
// while stod throws on overflow or when there is no number, which counts as a failure here.
template <class T>
bool ParseWhole(const std::string& s, T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    try {
      size_t used = 0;
      v = static_cast<T>(std::stod(s, &used));
      return used == s.size();
    } catch (const std::exception&) {
      return false;
    }
  } else {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
  }
}

// A number of type T for which ok(v) holds; otherwise `reason`.
template <class T>
CLI::Validator NumberWhere(bool (*ok)(T), const char* reason = kBadValue) {
  // The check reads the text and leaves it unchanged; CLI11 converts it again for the option
  // afterwards. ok is called only when the parse succeeded. reason is kept as a bare pointer, so
  // it must outlive the parser, as a string literal does.
  return Check([ok, reason](std::string& s) -> std::string {
    T v{};
    return ParseWhole(s, v) && ok(v) ? std::string() : std::string(reason);
  });
}

// An option with a value, kept in `to` when given.
template <class T, class U>
CLI::Option* Value(CLI::App& app, const char* name, std::optional<U>& to, const char* value,
                   const char* help) {
  // T is what CLI11 parses and U what is kept, so a path option is read as a string and then
  // converted. The optional stays empty when the option is absent, which lets the command tell
  // that apart from any value given. The lambda holds a reference to the field, not a copy.
  return app
      .add_option_function<T>(
          name, [&to](const T& v) { to = U(v); }, help)
      ->type_name(value);
}

template <class T>
CLI::Option* Value(CLI::App& app, const char* name, T& to, const char* value, const char* help) {
  // For a plain field, whose value before parsing serves as the default: ProfileOptions::top stays
  // 15 unless --top is given.
  return app.add_option(name, to, help)->type_name(value);
}

CLI::Option* Flag(CLI::App& app, const char* name, bool& to, const char* help) {
  return app.add_flag(name, to, help);
}

// The positional words, for the command to count.
void Positionals(CLI::App& app, std::vector<std::string>& to) {
  // From none to any number of words is accepted, so a wrong count is not a parse error. The
  // command has to check it, as ApiCommand does when it refuses more than one.
  app.add_option("words", to)->expected(0, -1);
}

// The option of `parser` whose name a CLI11 message mentions: the longest, so that
// --debug-wait is not taken for --debug.
std::string OptionIn(const CLI::App& parser, const std::string& message) {
  // An empty answer means that the message names no long option; the last handler in Parse then
  // prints CLI11's own text instead.
  std::string best;
  for (const CLI::Option* o : parser.get_options()) {
    if (o->get_lnames().empty()) continue;
    const std::string name = "--" + o->get_lnames().front();
    if (name.size() > best.size() && message.find(name) != std::string::npos) best = name;
  }
  return best;
}

void AddRunWatchOption(CLI::App& app, RunOptions& o) {
  app.add_option_function<std::string>(
         "--watch",
         [&o](const std::string& mode) {
           // Anything but "restart" counts as swap, including an empty value, which the check
           // below lets through. Without --watch this callback does not run and the mode stays
           // kOff.
           o.watch = mode == "restart" ? WatchMode::kRestart : WatchMode::kSwap;
         },
         "reload when a file below SRC changes (needs --scripts): swap (the default)\n"
         "runs the changed modules again and puts their new functions into the module\n"
         "tables the game holds, keeping its state; a change that cannot be swapped, and\n"
         "every change with restart, starts the scripts again from the hotfix stage")
      ->expected(0, 1)
      ->default_str("swap")
      ->check(Check([](std::string& s) {
        return s.empty() || s == "swap" || s == "restart" ? std::string() : std::string(kBadValue);
      }))
      ->type_name("[=swap|restart]");
}

// A NaN fails this comparison, so "--seconds nan" is refused although stod can read it.
bool NonNegative(double v) {
  return v >= 0;
}
bool NonNegativeLong(long v) {
  return v >= 0;
}
bool PositiveLong(long v) {
  return v >= 1;
}
bool PositiveInt(int v) {
  return v >= 1;
}
// Lets through the whole range of int. The check built on it still refuses text that is not a
// whole number, such as "10k", with the usual message.
bool AnyInt(int) {
  return true;
}

// WxH, optionally @DPI: "1080x1920" or "1080x1920@420".
std::string CheckScreen(std::string& v) {
  int w = 0, h = 0, used = 0;
  float d = 0;
  // %n stores how many characters the size took, so that anything after it can be noticed: for
  // "1080x1920@420" used is 9. Both sides have to lie between 1 and 16384.
  if (std::sscanf(v.c_str(), "%dx%d%n", &w, &h, &used) != 2 || w <= 0 || h <= 0 || w > 16384 ||
      h > 16384)
    return kBadValue;
  // Nothing follows the size, so the density was left out, which is allowed.
  if (static_cast<size_t>(used) == v.size()) return "";
  int more = 0;
  // What follows must be one "@" and a number reaching to the end of the text: "@420" sets more to
  // 4, and 9 + 4 is the full length of 13. Writing the test as !(d > 0) refuses NaN along with
  // zero and negative densities.
  if (std::sscanf(v.c_str() + used, "@%f%n", &d, &more) != 1 ||
      static_cast<size_t>(used + more) != v.size() || !(d > 0))
    return kBadValue;
  return "";
}

void AddRunFolderOptions(CLI::App& app, RunOptions& o) {
  Value<std::string>(app, "--package", o.package, "DIR",
                     "the script package: DIR/assets and DIR/resources");
  // CLI11 is not told that --data is required. Without it the parse still succeeds and o.data
  // stays empty for the command to notice.
  Value<std::string>(app, "--data", o.data, "DIR", "the persistent data directory (required)");
  Value<std::string>(app, "--scripts", o.scripts, "SRC",
                     "modules (and proto.bytes) from the source folder SRC instead of the archive");
  AddRunWatchOption(app, o);
  Flag(app, "--strict", o.strict, "the first script error ends the run with status 1");
  Value<std::string>(app, "--device", o.device, "PROFILE.json",
                     "run on the simulated phone of the profile");
}

void AddRunTimingOptions(CLI::App& app, RunOptions& o) {
  Value<long>(app, "--frames", o.frames, "N", "stop after N frames")
      ->check(NumberWhere<long>(&NonNegativeLong));
  Value<double>(app, "--seconds", o.seconds, "S", "stop after S seconds")
      ->check(NumberWhere<double>(&NonNegative));
  Flag(app, "--editor", o.editor,
       "run as inside the editor: no package version check, HotfixMethod.Enable false");
  Value<std::string>(app, "--ca-file", o.caFile, "FILE",
                     "trust the CA certificates in FILE (PEM) as well as the system's for https;\n"
                     "certificates and host names are always verified");
  // The check only looks at the form; the text itself is kept and taken apart later by
  // ParseScreen.
  Value<std::string>(app, "--screen", o.screen, "WxH[@DPI]",
                     "the screen's pixels and density (540x960@160)")
      ->check(Check(&CheckScreen));
  Value<std::string>(app, "--input", o.inputEvents, "EVENTS",
                     "a file of timed touches and keys (docs/scripting.md)");
  Value<double>(app, "--fixed-step", o.fixedStep, "S", "seconds between fixed steps (0.02)")
      ->check(NumberWhere<double>(&NonNegative));
}

void AddRunOutputOptions(CLI::App& app, RunOptions& o) {
  Flag(app, "--window", o.windowed, "show every frame of the UI in a desktop window (540 x 960)");
  Value<std::string>(app, "--snapshot", o.snapshot, "FILE.png",
                     "draw the UI after frame N into FILE.png, then end the run unless --window,\n"
                     "--frames or --seconds keeps it going");
  // Frames count from 1 here, so 0 is refused, while --frames accepts 0.
  Value(app, "--snapshot-frame", o.snapshotFrame, "N", "the frame --snapshot draws (1)")
      ->check(NumberWhere<long>(&PositiveLong));
  Value<std::string>(app, "--debug", o.debug, "[HOST:]PORT",
                     "listen for a Debug Adapter Protocol client (an editor's debugger) on\n"
                     "127.0.0.1 unless HOST is named (docs/debugging.md)");
  Flag(app, "--debug-wait", o.debugWait, "hold the start until the debugger has attached");
  Value<std::string>(
      app, "--profile", o.profileFile, "FILE.json",
      "write a trace of the frames, hooks, routines, web requests, socket batches,\n"
      "collection steps and sampled script functions to FILE.json (Chrome trace events)");
  // The range is the profiler's, checked by the command.
  Value<int>(app, "--profile-rate", o.profileRate, "HZ", "samples a second of script code (10000)")
      ->check(NumberWhere<int>(&AnyInt));
}

}  // namespace

std::unique_ptr<CLI::App> MakeRunParser(RunOptions& o) {
  auto app = NewParser(
      "run",
      "emberhost run [--package DIR] --data DIR [--scripts SRC [--watch[=swap|restart]]]\n"
      "              [--strict] [--device PROFILE.json] [--frames N] [--seconds S] [--editor]\n"
      "              [--ca-file FILE] [--screen WxH[@DPI]] [--input EVENTS]\n"
      "              [--fixed-step S] [--debug [HOST:]PORT [--debug-wait]]\n"
      "              [--profile FILE.json [--profile-rate HZ]]\n"
      "              [--window] [--snapshot FILE.png [--snapshot-frame N]]",
      "boot a script package (DIR/assets, DIR/resources) with --data as the persistent\n"
      "data directory, until the scripts quit, SIGINT/SIGTERM, or the frame/second limit");
  // The help lists options in the order they are added, so the order of these three calls, and of
  // the lines inside them, is what the user sees.
  AddRunFolderOptions(*app, o);
  AddRunTimingOptions(*app, o);
  AddRunOutputOptions(*app, o);
  return app;
}

std::unique_ptr<CLI::App> MakePackParser(PackOptions& o) {
  auto app = NewParser(
      "pack",
      "emberhost pack SRC OUT [--proto FILE] [--bytecode [--strip]] [--sign KEY\n"
      "               [--passphrase-file F] [--version \"MINOR MAJOR\"] [--package-id ID]]\n"
      "emberhost pack --list ARCHIVE [--key PUBLIC_KEY]",
      "compile and pack every .lua file below SRC into the script archive OUT; with\n"
      "--list, list an archive's entries and their sizes, and whether its signature\n"
      "verifies with the public key");
  // How the options depend on each other, such as --strip going with --bytecode, is stated only in
  // their help texts. The parser accepts them in any combination.
  Positionals(*app, o.positional);
  Value<std::string>(*app, "--proto", o.proto, "FILE",
                     "the descriptor set to pack (SRC/proto.bytes)");
  Flag(*app, "--bytecode", o.bytecode,
       "store precompiled modules (signed archives only), lines kept");
  Flag(*app, "--strip", o.strip,
       "with --bytecode: leave line information out (smaller; errors read ?)");
  Value<std::string>(*app, "--sign", o.signKey, "KEY", "sign the archive with the private key KEY");
  Value<std::string>(*app, "--passphrase-file", o.passphraseFile, "F",
                     "the signing key's passphrase: F's first line");
  Value<std::string>(*app, "--version", o.version, "\"MINOR MAJOR\"",
                     "the version signed into the archive (needs --sign)");
  Value<std::string>(*app, "--package-id", o.packageId, "ID",
                     "the package id signed into the archive (needs --sign)");
  Value<std::string>(*app, "--list", o.list, "ARCHIVE", "list ARCHIVE instead of packing");
  Value<std::string>(*app, "--key", o.key, "PUBLIC_KEY",
                     "with --list: check the signature with PUBLIC_KEY");
  return app;
}

std::unique_ptr<CLI::App> MakeKeygenParser(KeygenOptions& o) {
  auto app = NewParser("keygen", "emberhost keygen KEY [--passphrase-file FILE]",
                       "write a new Ed25519 key pair: KEY (private) and KEY.pub (the package's\n"
                       "resources/scriptkey.pub)");
  Positionals(*app, o.positional);
  Value<std::string>(*app, "--passphrase-file", o.passphraseFile, "FILE",
                     "the private key's passphrase: FILE's first line");
  return app;
}

// Parsing stops at the first word that is not one of the options below, so options meant for the
// script are not read here: in "--debug 4711 main.lua --debug" the last two words stay in the
// parser's remaining words. Nothing here fills o.args; the command has to do that from those
// words.
std::unique_ptr<CLI::App> MakeScriptParser(ScriptOptions& o) {
  auto app = NewParser(
      "script",
      "emberhost script [--package PKG | --scripts DIR] [--lua-path DIR]...\n"
      "                 [--native-path DIR]... [--ca-file FILE] [--device PROFILE]\n"
      "                 [--debug [HOST:]PORT [--debug-wait]] FILE [ARGS...]",
      "run one Lua file with the host binding; exits with the script's status. require\n"
      "finds modules next to FILE and in each --lua-path DIR, then the game's modules of\n"
      "PKG or DIR, and native modules (DIR/name.so) only in each --native-path DIR; print\n"
      "writes to standard output, the log to standard error. Options come before FILE.");
  // FILE and everything after it are the script's: they are left for the command.
  app->prefix_command();
  Value<std::string>(*app, "--package", o.package, "PKG",
                     "the game's modules from the package PKG");
  Value<std::string>(*app, "--scripts", o.scripts, "DIR",
                     "the game's modules from the source folder DIR");
  // TakeAll replaces the TakeLast default, so that repeated folders add up.
  // allow_extra_args(false) ends each use after one word; otherwise "--lua-path lib main.lua"
  // would take main.lua as a second folder instead of leaving it as FILE. The same holds for
  // --native-path.
  Value(*app, "--lua-path", o.luaPaths, "DIR", "also find Lua modules in DIR (repeatable)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  Value(*app, "--native-path", o.nativePaths, "DIR",
        "find native modules (DIR/name.so) in DIR (repeatable)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  Value<std::string>(*app, "--ca-file", o.caFile, "FILE",
                     "trust the CA certificates in FILE (PEM) as well");
  Value<std::string>(*app, "--device", o.device, "PROFILE",
                     "run on the simulated phone of the profile");
  Value<std::string>(
      *app, "--debug", o.debug, "[HOST:]PORT",
      "listen for a Debug Adapter Protocol client on 127.0.0.1 unless HOST is named");
  Flag(*app, "--debug-wait", o.debugWait, "hold the start until the debugger has attached");
  return app;
}

std::unique_ptr<CLI::App> MakeApiParser(ApiOptions& o) {
  auto app = NewParser(
      "api", "emberhost api [DIR] | api --print md|lua",
      "write the script API reference, taken from the bindings themselves, to DIR/api.md\n"
      "and the Lua language-server annotations to DIR/emberhost-api.lua (DIR: docs)");
  Positionals(*app, o.positional);
  // Other words are refused here, so ApiCommand needs to compare with these two only, and an
  // absent option is what makes it write both files.
  Value<std::string>(*app, "--print", o.print, "md|lua",
                     "print one of them instead of writing both")
      ->check(Check([](std::string& s) {
        return s == "md" || s == "lua" ? std::string() : std::string(kBadValue);
      }));
  return app;
}

std::unique_ptr<CLI::App> MakeProfileParser(ProfileOptions& o) {
  auto app = NewParser("profile", "emberhost profile FILE.json [--top N]",
                       "print the top N functions by self and total time and the slowest frames "
                       "of a\ntrace written by run --profile");
  Positionals(*app, o.positional);
  // This check brings its own reason, so "--top 0" ends in "--top needs a positive number", where
  // a check using kBadValue would give "bad value for --top".
  Value(*app, "--top", o.top, "N", "how many functions and frames (15)")
      ->check(NumberWhere<int>(&PositiveInt, "needs a positive number"));
  return app;
}

std::vector<std::unique_ptr<CLI::App>> AllParsers() {
  // Options that outlive the parsers bound to them: these parsers only describe.
  static RunOptions run;
  static PackOptions pack;
  static KeygenOptions keygen;
  static ScriptOptions script;
  static ApiOptions api;
  static ProfileOptions profile;
  std::vector<std::unique_ptr<CLI::App>> all;
  all.push_back(MakeRunParser(run));
  all.push_back(MakePackParser(pack));
  all.push_back(MakeKeygenParser(keygen));
  all.push_back(MakeScriptParser(script));
  all.push_back(MakeApiParser(api));
  all.push_back(MakeProfileParser(profile));
  return all;
}

// The handlers go from special to general. CLI11 derives the help request and the named errors
// from ParseError, so that handler must stay last; placed first, it would make --help end with
// status 2. The handlers for extra words and missing values fall through to the usage at the end,
// while those for bad values return without printing it.
std::optional<int> Parse(CLI::App& parser, const std::vector<std::string>& args) {
  const std::string who = "emberhost " + parser.get_name() + ": ";
  try {
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    parser.parse(reversed);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    PrintHelp(parser, stdout);
    return 0;
  } catch (const CLI::ExtrasError&) {
    // remaining() holds the words that no option took. Only the first is reported, and a leading
    // dash tells a mistyped option from a surplus word.
    const auto extras = parser.remaining();
    const std::string first = extras.empty() ? std::string() : extras.front();
    if (first.starts_with("-"))
      std::fprintf(stderr, "%sunknown option '%s'\n", who.c_str(), first.c_str());
    else
      std::fprintf(stderr, "%sunexpected argument '%s'\n", who.c_str(), first.c_str());
  } catch (const CLI::ArgumentMismatch& e) {
    std::fprintf(stderr, "%s%s needs a value\n", who.c_str(), OptionIn(parser, e.what()).c_str());
  } catch (const CLI::ValidationError& e) {
    // "--name: reason", the reason from one of the checks above.
    const std::string name = OptionIn(parser, e.what());
    const std::string message = e.what();
    // Skips the name and the ": " after it. In "--top: needs a positive number" the name has 5
    // characters, so the reason starts at index 7. The min keeps the start within the message,
    // since substr throws when it lies beyond the end.
    const std::string reason = message.substr(std::min(message.size(), name.size() + 2));
    if (reason == kBadValue || name.empty())
      std::fprintf(stderr, "%sbad value for %s\n", who.c_str(), name.c_str());
    else
      std::fprintf(stderr, "%s%s %s\n", who.c_str(), name.c_str(), reason.c_str());
    return 2;
  } catch (const CLI::ParseError& e) {
    // Takes the parse errors not handled above, such as a value that CLI11 itself could not
    // convert.
    const std::string name = OptionIn(parser, e.what());
    if (!name.empty())
      std::fprintf(stderr, "%sbad value for %s\n", who.c_str(), name.c_str());
    else
      std::fprintf(stderr, "%s%s\n", who.c_str(), e.what());
    return 2;
  }
  PrintUsage(parser, stderr);
  return 2;
}

void PrintUsage(const CLI::App& parser, std::FILE* out) {
  // Reaches the formatter that NewParser installed. A parser with any other formatter prints
  // nothing here.
  auto format = std::dynamic_pointer_cast<HelpFormat>(parser.get_formatter());
  if (format) std::fputs(format->Usage().c_str(), out);
}

void PrintHelp(const CLI::App& parser, std::FILE* out) {
  std::fputs(parser.help().c_str(), out);
}

std::string TopHelp() {
  std::string out = "usage: emberhost --help | --version | CMD --help\n";
  // Each help text ends with a newline, so the one added in front leaves a blank line between
  // commands.
  for (const auto& parser : AllParsers()) out += "\n" + parser->help();
  return out;
}

}  // namespace eh::app
