// A module loader over folders of plain .lua files, for development runs
// (`emberhost script`): the host's own environments load modules from the script archive
// only.
//
//   env.AddLoader(LooseFileLoader({scriptDir, extraDir}));
//
// Module a.b is <folder>/a.b.lua, else <folder>/a/b.lua, folders in order; the first
// file that exists is answered with a UTF-8 byte-order mark stripped and every other byte
// unchanged, its chunk named by its path relative to that folder ("@game/cases.lua"); a
// miss lists the files looked for. A name holding "/" or a NUL byte is never looked up, so a module
// name cannot reach outside the folders.
//
// Thread: the loader runs where require runs (the frame loop).
#pragma once

#include <filesystem>
#include <vector>

#include "script/lua/LuaEnv.h"

namespace eh::script {

LuaEnv::SourceLoader LooseFileLoader(std::vector<std::filesystem::path> folders);

}  // namespace eh::script
