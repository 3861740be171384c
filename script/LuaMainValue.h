// The interface the main script implements, and its script-backed form: each operation
// calls the script table's function of the same name with the table first. A missing
// function, or an error inside it, is raised here as a host exception.
//
// Thread: frame loop only.
#pragma once

#include <string>

#include "script/lua/LuaRef.h"

namespace eh::script {

class LuaMainValue {
 public:
  virtual ~LuaMainValue() = default;
  virtual void Reset() = 0;
  virtual void Update(float dt) = 0;
  virtual void OnDisable() = 0;
  virtual void OnKeyBack() = 0;
  virtual void OnApplicationPause(bool hasFocus) = 0;
  virtual void OnApplicationQuit() = 0;
  virtual void UnInit() = 0;
  virtual void KeyDown(const std::string& v) = 0;
};

class ScriptMainValue final : public LuaMainValue {
 public:
  explicit ScriptMainValue(LuaTable table) : table_(std::move(table)) {}
  void Reset() override { table_.CallMethod("Reset"); }
  void Update(float dt) override { table_.CallMethod("Update", dt); }
  void OnDisable() override { table_.CallMethod("OnDisable"); }
  void OnKeyBack() override { table_.CallMethod("OnKeyBack"); }
  void OnApplicationPause(bool hasFocus) override {
    table_.CallMethod("OnApplicationPause", hasFocus);
  }
  void OnApplicationQuit() override { table_.CallMethod("OnApplicationQuit"); }
  void UnInit() override { table_.CallMethod("UnInit"); }
  void KeyDown(const std::string& v) override { table_.CallMethod("KeyDown", v); }
  const LuaTable& Table() const { return table_; }

 private:
  LuaTable table_;
};

}  // namespace eh::script
