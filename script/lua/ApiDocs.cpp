#include "script/lua/ApiDocs.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"

namespace eh::script {
namespace {

constexpr char kRefOpen = '\x01';
constexpr char kRefClose = '\x02';
constexpr char kSlotOpen = '\x03';
constexpr char kSlotClose = '\x04';

bool IsStatic(const ApiMember& m) {
  return m.kind == "static" || m.kind == "static property" || m.kind == "static field" ||
         m.kind == "constant" || m.kind == "constructor";
}
bool IsCallable(const ApiMember& m) {
  return m.kind == "method" || m.kind == "static" || m.kind == "constructor" ||
         m.kind == "metamethod" || m.kind == "function";
}

// A Params text parsed: each name with the names of its function type's arguments.
struct Name {
  std::string name;
  std::vector<Name> inner;
};

void SkipSpace(std::string_view s, size_t& at) {
  while (at < s.size() && s[at] == ' ') ++at;
}

// items := item ("," item)*; item := name ["(" items ")"]. Stops at ")", ";", "->" or the end.
std::vector<Name> ParseNames(std::string_view s, size_t& at) {
  std::vector<Name> out;
  for (;;) {
    SkipSpace(s, at);
    if (at >= s.size() || s[at] == ')' || s[at] == ';' || s.substr(at, 2) == "->") return out;
    Name n;
    while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '_'))
      n.name += s[at++];
    SkipSpace(s, at);
    if (at < s.size() && s[at] == '(') {
      n.inner = ParseNames(s, ++at);
      if (at < s.size() && s[at] == ')') ++at;
      SkipSpace(s, at);
    }
    const bool more = at < s.size() && s[at] == ',';
    out.push_back(std::move(n));
    if (!more) return out;
    ++at;
  }
}

struct FormNames {
  std::vector<Name> params;
  std::vector<Name> result;  // after "->": the result's function type's arguments
};

std::vector<FormNames> ParseParams(Params p) {
  std::vector<FormNames> forms;
  if (!p.names) return forms;
  const std::string_view s = p.names;
  for (size_t at = 0;;) {
    FormNames f;
    f.params = ParseNames(s, at);
    if (s.substr(at, 2) == "->") f.result = ParseNames(s, at += 2);
    forms.push_back(std::move(f));
    if (at >= s.size() || s[at] != ';') break;
    ++at;
  }
  return forms;
}

void Flatten(const std::vector<Name>& names, std::vector<std::string>& out) {
  for (const Name& n : names) {
    out.push_back(n.name);
    Flatten(n.inner, out);
  }
}

// Fills the name slots of a type in order (the order Flatten gives nested names); slots
// left over read "arg1", "arg2"... by their place.
void FillSlots(std::string& type, const std::vector<Name>& names) {
  if (type.find(kSlotOpen) == std::string::npos) return;
  std::vector<std::string> flat;
  Flatten(names, flat);
  size_t next = 0;
  std::string out;
  for (size_t i = 0; i < type.size(); ++i) {
    if (type[i] != kSlotOpen) {
      out += type[i];
      continue;
    }
    const size_t end = type.find(kSlotClose, i);
    if (next < flat.size() && !flat[next].empty())
      out += flat[next];
    else
      out += "arg" + type.substr(i + 1, end - i - 1);
    ++next;
    i = end;
  }
  type = std::move(out);
}

bool EndsWithOptional(const std::string& type) {
  return !type.empty() && type.back() == '?';
}

// An argument a caller may leave out: one that takes nil, or a trailing one that only
// some of the member's forms take.
struct Arg {
  std::string name;
  std::string type;
  bool optional;
};

std::vector<Arg> ArgsOf(const ApiForm& f, size_t fewest) {
  std::vector<Arg> args;
  for (size_t i = 0; i < f.params.size(); ++i) {
    Arg a{i < f.names.size() && !f.names[i].empty() ? f.names[i] : "arg" + std::to_string(i + 1),
          f.params[i], i >= fewest};
    if (EndsWithOptional(a.type)) {
      a.type.pop_back();
      a.optional = true;
    } else if (a.type.size() > 4 && a.type.ends_with("|nil")) {
      a.type.resize(a.type.size() - 4);
      a.optional = true;
    }
    args.push_back(std::move(a));
  }
  return args;
}

size_t FewestParams(const std::vector<ApiForm>& forms) {
  size_t n = forms.empty() ? 0 : forms.front().params.size();
  for (const ApiForm& f : forms) n = std::min(n, f.params.size());
  return n;
}

std::string ArgList(const ApiForm& f, size_t fewest, bool typed) {
  std::string s;
  for (const Arg& a : ArgsOf(f, fewest)) {
    if (!s.empty()) s += ", ";
    s += a.name;
    if (typed) s += (a.optional ? "?: " : ": ") + a.type;
  }
  return s;
}

std::string ResultOf(const ApiForm& f) {
  return f.result.empty() ? "nil" : f.result;
}

// Markdown table cells may not hold a bare "|" (union types).
std::string Cell(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '|')
      out += "\\|";
    else
      out += c;
  }
  return out;
}

std::string Anchor(const std::string& name) {
  std::string a;
  for (char c : name) {
    if (c == '.') continue;
    a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return a;
}

bool IsIdentifier(const std::string& s) {
  static const std::set<std::string> kKeywords = {
      "and",      "break",  "do",   "else", "elseif", "end",  "false", "for",
      "function", "goto",   "if",   "in",   "local",  "nil",  "not",   "or",
      "repeat",   "return", "then", "true", "until",  "while"};
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return !kKeywords.count(s);
}

// Lua's long comment text may hold anything; a description is one line, written after
// "---", so only line breaks need care.
std::string OneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

}  // namespace

ApiClass& ApiDocs::Class(const std::string& name) {
  auto [it, added] = classes_.try_emplace(name);
  ApiClass& c = it->second;
  c.name = name;
  if (added) c.platforms = platforms_;
  return c;
}

ApiPlatformScope::ApiPlatformScope(LuaEnv& env, std::vector<std::string> platforms)
    : docs_(env.Docs()) {
  if (!docs_) return;
  outer_ = docs_->Platforms();
  docs_->SetPlatforms(std::move(platforms));
}

ApiPlatformScope::~ApiPlatformScope() {
  if (docs_) docs_->SetPlatforms(std::move(outer_));
}

void ApiDocs::Add(const std::string& className, ApiMember member) {
  ApiClass& c = Class(className);
  for (ApiMember& m : c.members)
    if (m.name == member.name && IsStatic(m) == IsStatic(member)) {
      m = std::move(member);
      return;
    }
  c.members.push_back(std::move(member));
}

std::string ApiDocs::ClassRef(const detail::ClassInfo* cls) {
  auto it = std::find(refs_.begin(), refs_.end(), cls);
  size_t i = static_cast<size_t>(it - refs_.begin());
  if (it == refs_.end()) refs_.push_back(cls);
  return std::string(1, kRefOpen) + std::to_string(i) + kRefClose;
}

void ApiDocs::Resolve(lua_State* L) {
  const detail::EnvCore* core = detail::CoreOf(L);
  std::vector<std::string> names;
  for (const detail::ClassInfo* cls : refs_) {
    auto it = core->classes.find(cls);
    // A type scripts cannot name (never bound) reads as any value.
    names.push_back(it == core->classes.end() ? "any" : it->second.name);
  }
  auto fix = [&](std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != kRefOpen) {
        out += s[i];
        continue;
      }
      size_t end = s.find(kRefClose, i);
      out += names.at(std::stoul(s.substr(i + 1, end - i - 1)));
      i = end;
    }
    s = std::move(out);
  };
  auto fixMember = [&](ApiMember& m) {
    fix(m.type);
    for (ApiForm& f : m.forms) {
      fix(f.result);
      for (std::string& p : f.params) fix(p);
    }
  };
  for (auto& [name, c] : classes_) {
    for (std::string& b : c.bases) fix(b);
    for (ApiMember& m : c.members) fixMember(m);
  }
  for (ApiMember& g : globals_) fixMember(g);
  for (auto& [name, t] : tables_)
    for (ApiMember& m : t.members) fixMember(m);
}

std::vector<std::string> ApiDocs::Undescribed() const {
  std::vector<std::string> out;
  for (const auto& [name, c] : classes_)
    for (const ApiMember& m : c.members)
      if (m.description.empty()) out.push_back(name + "." + m.name);
  return out;
}

std::vector<std::string> ApiDocs::Unnamed() const {
  std::vector<std::string> out;
  auto check = [&](const std::string& owner, const ApiMember& m) {
    for (const ApiForm& f : m.forms) {
      bool unnamed = f.names.size() > f.params.size();
      for (size_t i = 0; i < f.params.size(); ++i)
        if (i >= f.names.size() || f.names[i].empty()) unnamed = true;
      for (const std::string& t : f.params) unnamed |= t.find("fun(arg") != std::string::npos;
      unnamed |= f.result.find("fun(arg") != std::string::npos;
      if (unnamed) {
        out.push_back(owner + m.name);
        return;
      }
    }
    if (m.type.find("fun(arg") != std::string::npos) out.push_back(owner + m.name);
  };
  for (const auto& [name, c] : classes_)
    for (const ApiMember& m : c.members) check(name + ".", m);
  for (const ApiMember& g : globals_) check("", g);
  for (const auto& [name, t] : tables_)
    for (const ApiMember& m : t.members) check(name + ".", m);
  return out;
}

void ApiDocs::AddGlobal(ApiMember global) {
  for (ApiMember& g : globals_)
    if (g.name == global.name) {
      g = std::move(global);
      return;
    }
  globals_.push_back(std::move(global));
}

void ApiDocs::AddTable(ApiTable table) {
  std::string name = table.name;
  tables_[name] = std::move(table);
}

std::string detail::ApiNameSlot(int i) {
  return std::string(1, kSlotOpen) + std::to_string(i) + kSlotClose;
}

void NameForms(std::vector<ApiForm>& forms, Params params) {
  const std::vector<FormNames> names = ParseParams(params);
  size_t longest = 0;
  for (const ApiForm& f : forms) longest = std::max(longest, f.params.size());
  for (size_t k = 0; k < forms.size(); ++k) {
    ApiForm& f = forms[k];
    // One list serves every form, each taking the leading names it needs.
    static const FormNames kNone;
    const FormNames& n = names.empty()       ? kNone
                         : names.size() == 1 ? names[0]
                         : k < names.size()  ? names[k]
                                             : kNone;
    f.names.clear();
    for (size_t i = 0; i < n.params.size(); ++i) {
      if (i < f.params.size()) FillSlots(f.params[i], n.params[i].inner);
      f.names.push_back(n.params[i].name);
    }
    // More names than arguments stay recorded, for Unnamed to report; a list shared by
    // forms of different lengths is cut to each.
    if (names.size() == 1 && forms.size() > 1 && f.names.size() > f.params.size() &&
        n.params.size() <= longest)
      f.names.resize(f.params.size());
    for (size_t i = n.params.size(); i < f.params.size(); ++i) FillSlots(f.params[i], {});
    FillSlots(f.result, n.result);
  }
}

void NameType(std::string& type, Params params) {
  const std::vector<FormNames> names = ParseParams(params);
  FillSlots(type, names.empty() ? std::vector<Name>() : names.front().params);
}

ApiForm ParseForm(std::string_view params, std::string_view result) {
  ApiForm f;
  f.result = std::string(result);
  // Commas inside a type (table<K, V>, fun(a: A, b: B)) do not end it.
  int depth = 0;
  std::string item;
  auto finish = [&] {
    const size_t b = item.find_first_not_of(' ');
    if (b == std::string::npos) return;
    item = item.substr(b);
    const size_t colon = item.find(": ");
    const size_t open = item.find_first_of("<({");
    if (colon != std::string::npos && (open == std::string::npos || colon < open)) {
      f.names.push_back(item.substr(0, colon));
      f.params.push_back(item.substr(colon + 2));
    } else {
      f.names.emplace_back();
      f.params.push_back(item);
    }
    item.clear();
  };
  for (char c : params) {
    if (c == '<' || c == '(' || c == '{') ++depth;
    if (c == '>' || c == ')' || c == '}') --depth;
    if (c == ',' && depth == 0)
      finish();
    else
      item += c;
  }
  finish();
  return f;
}

// "Platforms: a, b." for a class that only some targets bind; "" for one on every target.
static std::string PlatformsLine(const ApiClass& c) {
  if (c.platforms.empty()) return "";
  std::string line = "Platforms:";
  for (size_t i = 0; i < c.platforms.size(); ++i) line += (i ? ", " : " ") + c.platforms[i];
  return line + ".";
}

// One row of a member table (classes, globals, tables).
static void MemberRow(std::ostringstream& o, const ApiMember& m) {
  std::string kind = m.kind;
  std::string args, result;
  if (IsCallable(m)) {
    const size_t fewest = FewestParams(m.forms);
    for (size_t i = 0; i < m.forms.size(); ++i) {
      if (i) {
        args += "<br>";
        result += "<br>";
      }
      args += "(" + ArgList(m.forms[i], fewest, true) + ")";
      result += ResultOf(m.forms[i]);
    }
  } else {
    result = m.type;
    if (!m.writable && m.kind != "constant" && m.kind != "global" && m.kind != "script object")
      kind += ", read-only";
  }
  o << "| `" << m.name << "` | " << kind << " | " << Cell(args) << " | " << Cell(result) << " | "
    << Cell(m.description) << " |\n";
}

static std::string Heading(const char* first) {
  return std::string("| ") + first +
         " | Kind | Arguments | Result or type | Description |\n"
         "|---|---|---|---|---|\n";
}

std::string ApiDocs::Markdown() const {
  std::ostringstream o;
  o << "# Script API reference\n\n"
       "Generated by `emberhost api` from the bindings themselves (each description is written "
       "next to its binding in the glue file); do not edit by hand: run `make api`. The same "
       "content, as Lua language-server annotations for editors, is in `emberhost-api.lua`.\n\n"
       "Kinds: *constructor* (call the class table), *method* (`obj:Name(...)`), *static* "
       "(`Class.Name(...)`), *property* and *static property* (read, and assign where "
       "writable), *field* and *static field* (read and assign), *callback field* (assign a "
       "function the host calls), *constant*, *metamethod*. A type ending in `?` may be nil; "
       "an argument whose name ends in `?` may be nil or left out.\n\n"
       "A class with a *Platforms:* line is bound only in builds for those targets "
       "(`EH_PLATFORM`); every other class is in every build.\n\n";
  if (!globals_.empty()) {
    o << "## Globals\n\n"
         "Set by the start-up chain beside the classes: *global* (a value the host sets), "
         "*function* (a host function), *script object* (a table the script sets, whose "
         "functions the host calls).\n\n"
      << Heading("Global");
    for (const ApiMember& g : globals_) MemberRow(o, g);
    o << "\n";
  }
  for (const auto& [name, t] : tables_) {
    o << "## " << name << "\n\n" << t.description << "\n\n" << Heading("Member");
    for (const ApiMember& m : t.members) MemberRow(o, m);
    o << "\n";
  }
  o << "## Classes\n\n";
  for (const auto& [name, c] : classes_) o << "- [" << name << "](#" << Anchor(name) << ")\n";
  for (const auto& [name, c] : classes_) {
    o << "\n## " << name << "\n\n";
    if (!c.platforms.empty()) o << PlatformsLine(c) << "\n\n";
    if (!c.bases.empty()) {
      o << "Base:";
      for (const std::string& b : c.bases) o << " [" << b << "](#" << Anchor(b) << ")";
      o << ".";
      o << (c.lazy ? " " : "\n\n");
    }
    if (c.lazy) o << "Bound the first time a script names it.\n\n";
    if (c.members.empty()) {
      o << "No members of its own.\n";
      continue;
    }
    o << Heading("Member");
    for (const ApiMember& m : c.members) MemberRow(o, m);
  }
  return o.str();
}

// The declaration of a function member of `owner` (a table's global or local name; ""
// for a global function): the first form as the function, the others as overloads.
static void Function(std::ostringstream& o, const std::string& owner, const ApiMember& m) {
  if (m.forms.empty()) return;
  const bool method = m.kind == "method";
  const size_t fewest = FewestParams(m.forms);
  const ApiForm& first = m.forms.front();
  o << "\n---" << OneLine(m.description) << "\n";
  for (const Arg& a : ArgsOf(first, fewest))
    o << "---@param " << a.name << (a.optional ? "? " : " ") << a.type << "\n";
  // Several results ("table?, string?") take a line each.
  for (size_t at = 0, depth = 0, i = 0; i <= first.result.size(); ++i) {
    const char c = i < first.result.size() ? first.result[i] : ',';
    if (c == '<' || c == '(' || c == '{') ++depth;
    if (c == '>' || c == ')' || c == '}') --depth;
    if (c != ',' || depth) continue;
    if (i > at) o << "---@return " << first.result.substr(at, i - at) << "\n";
    at = i + 2;
  }
  for (size_t i = 1; i < m.forms.size(); ++i) {
    const ApiForm& f = m.forms[i];
    o << "---@overload fun(" << (method ? "self: " + owner + (f.params.empty() ? "" : ", ") : "")
      << ArgList(f, fewest, true) << ")" << (f.result.empty() ? "" : ": " + f.result) << "\n";
  }
  const std::string args = ArgList(first, fewest, false);
  if (owner.empty())
    o << "function " << m.name << "(" << args << ") end\n";
  else if (IsIdentifier(m.name))
    o << "function " << owner << (method ? ":" : ".") << m.name << "(" << args << ") end\n";
  else
    o << owner << "[\"" << m.name << "\"] = function(" << (method ? "self" : "")
      << (method && !first.params.empty() ? ", " : "") << args << ") end\n";
}

// A module's table in the annotations: a local of its name, made an identifier.
static std::string LocalName(const std::string& module) {
  std::string s = module;
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

std::string ApiDocs::Annotations() const {
  std::ostringstream o;
  o << "---@meta\n"
       "-- The host's script API for the Lua language server: add this file to the workspace\n"
       "-- library. Generated by `emberhost api` from the bindings; do not edit by hand.\n"
       "-- A parameter marked `?` may be nil or left out.\n";
  // The start-up chain's globals, and the tables beside them.
  for (const ApiMember& g : globals_) {
    if (g.kind == "script object") continue;  // declared with its table below
    if (g.kind == "function") {
      Function(o, "", g);
      continue;
    }
    o << "\n---" << OneLine(g.description) << "\n---@type " << g.type << "\n"
      << g.name << " = nil\n";
  }
  for (const auto& [name, t] : tables_) {
    std::string table = LocalName(name);
    o << "\n---" << OneLine(t.description) << "\n---@class " << name << "\n";
    if (t.kind == "module") {
      o << "local " << table << " = {}\n";
    } else {
      // The script object's global; its table is what the script assigns there.
      for (const ApiMember& g : globals_)
        if (g.kind == "script object" && g.type == name) table = g.name;
      o << table << " = {}\n";
    }
    for (const ApiMember& m : t.members) Function(o, table, m);
  }
  // Namespace tables of dotted names, each declared once, outermost first.
  std::set<std::string> spaces;
  for (const auto& [name, c] : classes_)
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1))
      spaces.insert(name.substr(0, dot));
  if (!spaces.empty()) o << "\n";
  for (const std::string& s : spaces) o << s << " = {}\n";

  for (const auto& [name, c] : classes_) {
    o << "\n";
    if (!c.platforms.empty()) o << "---" << PlatformsLine(c) << "\n";
    o << "---@class " << name;
    if (!c.bases.empty()) {
      o << ": ";
      for (size_t i = 0; i < c.bases.size(); ++i) o << (i ? ", " : "") << c.bases[i];
    }
    o << "\n";
    for (const ApiMember& m : c.members) {
      if (m.kind == "constructor")
        for (const ApiForm& f : m.forms)
          o << "---@overload fun(" << ArgList(f, FewestParams(m.forms), true) << "): " << name
            << "\n";
    }
    for (const ApiMember& m : c.members) {
      if (IsCallable(m) || !IsIdentifier(m.name)) continue;
      o << "---@field " << m.name << " " << m.type << " " << OneLine(m.description)
        << (m.writable || m.kind == "constant" ? "" : " (read-only)") << "\n";
    }
    o << name << " = {}\n";
    for (const ApiMember& m : c.members)
      if (m.kind == "method" || m.kind == "static") Function(o, name, m);
  }
  return o.str();
}

ApiDocs CollectApi() {
  ApiDocs docs;
  LuaEnv env(LuaEnv::Bindings::Registered, &docs);
  const std::vector<std::string> lazy = BindingRegistry::LazyNames();
  for (const std::string& name : lazy) BindingRegistry::BindLazyName(env, name);
  for (const std::string& name : lazy) docs.Class(name).lazy = true;
  docs.Resolve(env.State());
  return docs;
}

}  // namespace eh::script
