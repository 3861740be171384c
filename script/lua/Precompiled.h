// Precompiled Lua chunks: this host's Lua bytecode, as `emberhost pack --bytecode` stores
// modules (with line information and source names unless packed with --strip).
//
// Lua runs a precompiled chunk without checking its code, so a malformed one can crash
// the interpreter: load one only from a source known to be ours (a script archive whose
// signature verified). The header is checked here so that a chunk made by another Lua
// version, or for another number format, gets an error that says so.
//
//   if (IsPrecompiledChunk(bytes))
//     if (auto why = PrecompiledMismatch(bytes)) throw std::runtime_error("module 'a.b': " + *why);
//   std::string chunk = PrecompileChunk(sourceText, "@a/b.lua");  // throws LuaError
//
// Thread: any (each call uses a state of its own).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eh::script {

// Whether code starts with Lua's binary-chunk signature (ESC "Lua").
bool IsPrecompiledChunk(std::string_view code);

// Why this host's Lua cannot load the precompiled chunk (another Lua version, chunk
// format or number format, or a cut or corrupt header), or nullopt when its header is
// the one this host's Lua writes.
std::optional<std::string> PrecompiledMismatch(std::string_view chunk);

// Compiles source text (or re-dumps a precompiled chunk whose header matches) into a
// precompiled chunk of this host's Lua. Kept debug information (the default) keeps lines
// and the chunk name in its errors and tracebacks; a stripped chunk is smaller, and its
// errors read "?:-1:". Throws LuaError with Lua's message ("name:line: ...") for a syntax
// error, or with the mismatch for a foreign chunk.
enum class DebugInfo { Keep, Strip };
std::string PrecompileChunk(std::string_view code, const std::string& chunkName,
                            DebugInfo debug = DebugInfo::Keep);

// "Lua 5.4", the version this host runs.
std::string HostLuaVersion();

}  // namespace eh::script
