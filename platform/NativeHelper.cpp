// The parts of the facade that are the same on every target.
#include "platform/NativeHelper.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "engine/Engine.h"
#include "engine/platform/DeviceInfo.h"

namespace eh::platform {
namespace {
std::mutex g_mu;
NativeHelper::Decompressor g_lzma;
std::function<bool()> g_editorSimulate;
}  // namespace

void NativeHelper::SetDecompressor(Decompressor d) {
  std::lock_guard lock(g_mu);
  g_lzma = std::move(d);
}

void NativeHelper::SetEditorSimulateMode(std::function<bool()> source) {
  std::lock_guard lock(g_mu);
  g_editorSimulate = std::move(source);
}

bool NativeHelper::isEditor() {
  // Without a current engine the answer is false, and IsSimulateMode then gives true.
  engine::Engine* e = engine::Engine::CurrentOrNull();
  return e && e->Config().isEditor;
}

bool NativeHelper::IsSimulateMode() {
  if (!isEditor()) return true;
  std::function<bool()> f;
  {
    std::lock_guard lock(g_mu);
    // Copied so that the source runs unlocked and may itself call functions here that take g_mu.
    f = g_editorSimulate;
  }
  // In the editor with no source set the answer is false, the opposite of the answer outside the
  // editor.
  return f ? f() : false;
}

// The lookup is exact and case-sensitive: "en" gives "English", while "EN" or "en-US" gives
// "Unknown". Some codes share a name: "nb" and "no" both give "Norwegian", "sr" and "hr" both
// "SerboCroatian".
std::string LanguageName(const std::string& code) {
  static const std::map<std::string, std::string> kNames = {
      {"af", "Afrikaans"},     {"ar", "Arabic"},        {"eu", "Basque"},    {"be", "Belarusian"},
      {"bg", "Bulgarian"},     {"ca", "Catalan"},       {"zh", "Chinese"},   {"cs", "Czech"},
      {"da", "Danish"},        {"nl", "Dutch"},         {"en", "English"},   {"et", "Estonian"},
      {"fo", "Faroese"},       {"fi", "Finnish"},       {"fr", "French"},    {"de", "German"},
      {"el", "Greek"},         {"he", "Hebrew"},        {"hu", "Hungarian"}, {"is", "Icelandic"},
      {"id", "Indonesian"},    {"it", "Italian"},       {"ja", "Japanese"},  {"ko", "Korean"},
      {"lv", "Latvian"},       {"lt", "Lithuanian"},    {"nb", "Norwegian"}, {"no", "Norwegian"},
      {"pl", "Polish"},        {"pt", "Portuguese"},    {"ro", "Romanian"},  {"ru", "Russian"},
      {"sr", "SerboCroatian"}, {"hr", "SerboCroatian"}, {"sk", "Slovak"},    {"sl", "Slovenian"},
      {"es", "Spanish"},       {"sv", "Swedish"},       {"th", "Thai"},      {"tr", "Turkish"},
      {"uk", "Ukrainian"},     {"vi", "Vietnamese"},
  };
  auto it = kNames.find(code);
  return it == kNames.end() ? "Unknown" : it->second;
}

std::string NativeHelper::SystemLanguage() {
  // A standard exception from any step of the chain, engine, service or language query, becomes
  // "Unknown" for the caller.
  try {
    return LanguageName(engine::Engine::Current().Platform<engine::DeviceInfo>().Language());
  } catch (const std::exception&) {
    return "Unknown";
  }
}

bool NativeHelper::DecompressionFile(const std::string& intputFileName,
                                     const std::string& outputFileName) {
  // The lock is held for the whole decode, so decodes run one at a time and SetDecompressor waits
  // for them. The decoder must not call back into functions that take g_mu, which is not
  // recursive.
  std::lock_guard lock(g_mu);
  if (!g_lzma.file) throw std::logic_error("no LZMA decoder is plugged into the platform layer");
  return g_lzma.file(intputFileName, outputFileName);
}

bool NativeHelper::DecompressionData(std::string_view input, const std::string& outputFileName) {
  std::lock_guard lock(g_mu);
  // The three functions are checked one by one: a Decompressor with only file set still throws
  // here and in DecompressionToBuff.
  if (!g_lzma.data) throw std::logic_error("no LZMA decoder is plugged into the platform layer");
  return g_lzma.data(input, outputFileName);
}

std::optional<std::string> NativeHelper::DecompressionToBuff(std::string_view input) {
  std::lock_guard lock(g_mu);
  if (!g_lzma.buff) throw std::logic_error("no LZMA decoder is plugged into the platform layer");
  // Input that is not a payload is a result (nullopt); a missing decoder is an exception.
  return g_lzma.buff(input);
}

}  // namespace eh::platform
