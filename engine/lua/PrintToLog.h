// Replaces the scripts' print with one that writes to the host log at info level, so
// that what a script prints lands in the log file with everything else (and on the
// console through the log's console sink). The text is what Lua's own print would
// write: each argument through tostring, separated by tabs.
//
// Thread: frame loop only.
#pragma once

namespace eh::script {

class LuaEnv;

void BindPrintToLog(LuaEnv& env);

}  // namespace eh::script
