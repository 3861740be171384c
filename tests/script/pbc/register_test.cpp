// Registering descriptor sets: counts and names, bad sets, adding and replacing types
// across calls, clear(), and schemas kept apart per lua_State.
#include <google/protobuf/descriptor.pb.h>

#include "tests/script/pbc/PbcFixture.h"

namespace eh::script::pbc::test {
namespace {

// Drives pb.register from C++ and checks which message types are known after each call. The
// fixture's helpers form a chain: compile has protoc turn .proto text into descriptor bytes,
// registerSet passes bytes to Lua in the global set, and count reads the answer back. The tests
// then use pb.has, pb.encode and pb.decode to see whether types were added, kept after a refused
// set, or replaced. Registrations within a test build on each other, so their order matters.
class Register : public PbcFixture {
 protected:
  struct File {
    const char* name;
    const char* text;
  };
  // Writes the files into their own folder and answers protoc's descriptor set of them.
  std::string compile(const char* folder, std::initializer_list<File> files,
                      bool includeImports = true, const char* importFrom = nullptr) {
    // A folder per call lets two versions of swap.proto exist side by side. With that folder as
    // the -I root, both sets record the plain name swap.proto, and this shared name makes the
    // second replace the first.
    auto src = dir_.path() / folder;
    std::filesystem::create_directories(src);
    std::string names;
    for (const File& f : files) {
      writeFile(src / f.name, f.text);
      names += std::string(" ") + f.name;
    }
    auto out = src / "set.pb";
    std::string args = "-I '" + src.string() + "'";
    if (importFrom) args += " -I '" + (dir_.path() / importFrom).string() + "'";
    // Without this flag the set holds just the listed files, so register must find their imports
    // among files it already knows.
    if (includeImports) args += " --include_imports";
    ProtocResult r =
        runProtoc(dir_, args + " --descriptor_set_out='" + out.string() + "'" + names, "");
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(out);
  }

  // pb.register(bytes) in Lua; answers the count or the error text.
  std::string registerSet(const std::string& bytes) {
    setString("set", bytes);
    // A failed run leaves an earlier call's number in the global, so count is read only when err
    // is empty.
    std::string err = run("count = pb.register(set)");
    return err.empty() ? "count " + std::to_string(lua_Integer(count())) : err;
  }
  lua_Integer count() {
    lua_getglobal(L, "count");
    lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return n;
  }

  TempDir dir_{"eh_pbc_"};
};

TEST_F(Register, CountsMessagesAndKnowsBothNameForms) {
  // Point; Scalars, Everything and its 5 map entries, Lists; Defaults, Extra, Item,
  // Recursive.
  EXPECT_EQ(registerSet(readFile(PBC_TEST_SET)), "count 13");
  // In '\8\2', byte 8 is the tag of field 1 with wire type 0 (1 * 8 + 0) and byte 2 is the value.
  // Point.x comes back as 1 because it is zigzag coded: 2 / 2 = 1. For a bare name or a
  // non-string, has answers false instead of raising an error.
  EXPECT_EQ(run(R"(
    assert(pb.has('eh.test.Everything') and pb.has('.eh.test.Everything'))
    assert(pb.has('eh.legacy.Defaults.Extra'))
    assert(not pb.has('Everything') and not pb.has('eh.test.common.Color') and not pb.has(5))
    assert(pb.decode('.eh.test.common.Point', '\8\2').x == 1)
  )"),
            "");
}

TEST_F(Register, BadSetsAreRefusedAndTheSchemaStays) {
  google::protobuf::FileDescriptorSet full;
  ASSERT_TRUE(full.ParseFromString(readFile(PBC_TEST_SET)));
  ASSERT_EQ(full.file(0).name(), "common.proto");
  google::protobuf::FileDescriptorSet noImport;
  noImport.add_file()->set_name("lonely.proto");
  noImport.mutable_file(0)->add_dependency("nowhere.proto");
  google::protobuf::FileDescriptorSet twice = full;
  *twice.add_file() = full.file(0);
  google::protobuf::FileDescriptorSet badType;
  auto* f = badType.add_file();
  f->set_name("bad.proto");
  f->set_package("bad");
  auto* m = f->add_message_type();
  m->set_name("M");
  auto* fd = m->add_field();
  fd->set_name("x");
  fd->set_number(1);
  fd->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  // The field's type is left unset, so it can only be learned by looking this name up. The leading
  // dot makes the name fully qualified.
  fd->set_type_name(".bad.Missing");

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"not a descriptor set", "garbage\xff",
       "test:1: protobuf.c: register: the bytes are "
       "not a serialized FileDescriptorSet"},
      {"an import missing", noImport.SerializeAsString(),
       "test:1: protobuf.c: register: file 'lonely.proto', 'nowhere.proto': Import "
       "\"nowhere.proto\" has not been loaded."},
      {"a file twice", twice.SerializeAsString(),
       "test:1: protobuf.c: register: file 'common.proto' appears twice in the set"},
      {"an unknown type", badType.SerializeAsString(),
       "test:1: protobuf.c: register: file 'bad.proto', 'bad.M.x': \".bad.Missing\" is not "
       "defined."},
  };
  // The count covers the messages in the given set, new or not: the fixture has already registered
  // these types, and the answer is still 13.
  ASSERT_EQ(registerSet(full.SerializeAsString()), "count 13");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registerSet(c.bytes), c.error);
    EXPECT_EQ(run("assert(pb.decode('eh.test.common.Point', '\\8\\2').x == 1)"), "");
  }
  // Here register's caller is pcall, a C function, so Lua has no line to report and the message
  // lacks the test:1: prefix.
  EXPECT_EQ(run("ok, r = pcall(pb.register, {})"), "");
  EXPECT_EQ(getString("r"),
            "bad argument #1 to 'protobuf.c.register' (string expected, got table)");
}

TEST_F(Register, LaterSetsAddAndReplaceTypes) {
  const char* v1 = "syntax = 'proto3'; package swap; message M { int32 a = 1; } message Keep {}";
  const char* v2 = "syntax = 'proto3'; package swap; message M { string a = 1; }";
  const char* other = "syntax = 'proto3'; package other; message O { int32 o = 1; }";
  const char* moved = "syntax = 'proto3'; package swap; message M { bool a = 1; }";
  const char* dep =
      "syntax = 'proto3'; package dep; import 'other.proto'; message D { other.O o = 1; }";

  EXPECT_EQ(registerSet(compile("v1", {{"swap.proto", v1}})), "count 2");
  EXPECT_EQ(run("assert(pb.decode('swap.M', pb.encode('swap.M', {a = 5})).a == 5)"), "");
  EXPECT_EQ(registerSet(compile("other", {{"other.proto", other}})), "count 1");
  EXPECT_EQ(run("assert(pb.has('swap.Keep') and pb.has('other.O') and pb.has('eh.test.Scalars'))"),
            "");

  // The same file name: the new file replaces the old one, Keep included.
  EXPECT_EQ(registerSet(compile("v2", {{"swap.proto", v2}})), "count 1");
  EXPECT_EQ(run("assert(pb.decode('swap.M', pb.encode('swap.M', {a = 'x'})).a == 'x')\n"
                "assert(not pb.has('swap.Keep') and pb.has('other.O'))\n"
                "ok, r = pcall(pb.encode, 'swap.M', {a = 1})"),
            "");
  EXPECT_EQ(getString("r"), "protobuf.c: encode 'swap.M': field 'a': expected string, got number");

  // Another file name defining the same type: the earlier file gives way.
  EXPECT_EQ(registerSet(compile("moved", {{"moved.proto", moved}})), "count 1");
  EXPECT_EQ(run("assert(pb.decode('swap.M', pb.encode('swap.M', {a = true})).a == true)\n"
                "assert(pb.has('other.O'))"),
            "");

  // A set written without its imports links against a file registered earlier.
  EXPECT_EQ(registerSet(compile("dep", {{"dep.proto", dep}}, false, "other")), "count 1");
  EXPECT_EQ(run("assert(pb.decode('dep.D', pb.encode('dep.D', {o = {o = 4}})).o.o == 4)"), "");

  // Tables decoded before a replacement keep working.
  EXPECT_EQ(run("old = pb.decode('other.O', '\\8\\3') pb.register(set) assert(old.o == 3)"), "");

  EXPECT_EQ(run("pb.clear() assert(not pb.has('dep.D') and not pb.has('eh.test.Scalars'))"), "");
  EXPECT_EQ(run("ok, r = pcall(pb.decode, 'dep.D', '')"), "");
  EXPECT_EQ(getString("r"), "protobuf.c: decode: unknown message type 'dep.D'");
}

TEST(RegisterStates, EachStateHasItsOwnSchemas) {
  auto open = [] {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // This puts the module in package.loaded, where require 'protobuf.c' finds it without
    // searching for a file. It also leaves a copy on the stack, hence the pop.
    luaL_requiref(L, "protobuf.c", luaopen_protobuf_c, 1);
    lua_pop(L, 1);
    return L;
  };
  lua_State* a = open();
  lua_State* b = open();
  std::string set = readFile(PBC_TEST_SET);
  lua_pushlstring(a, set.data(), set.size());
  lua_setglobal(a, "set");
  const char* check = "return pb.has('eh.test.Scalars')";
  ASSERT_EQ(luaL_dostring(a, "pb = require 'protobuf.c' pb.register(set)"), LUA_OK);
  ASSERT_EQ(luaL_dostring(b, "pb = require 'protobuf.c'"), LUA_OK);
  ASSERT_EQ(luaL_dostring(a, check), LUA_OK);
  EXPECT_TRUE(lua_toboolean(a, -1));
  ASSERT_EQ(luaL_dostring(b, check), LUA_OK);
  EXPECT_FALSE(lua_toboolean(b, -1));
  lua_close(a);  // frees a's schemas; b is untouched
  ASSERT_EQ(luaL_dostring(b, check), LUA_OK);
  EXPECT_FALSE(lua_toboolean(b, -1));
  lua_close(b);
}

// Each pass drops one table whose finalizer registers again, and the collector may run it at an
// allocation inside decode. The forced collection on every tenth pass makes sure that finalizers
// do run. Checking path[3], the last element, shows that decoding reached the end of the list with
// its field layout intact.
TEST_F(Register, ARegisterFromAFinalizerDuringDecodeIsSafe) {
  // Decoding allocates tables, which may run a __gc that replaces the schema meanwhile.
  EXPECT_EQ(run(R"(
    local wire = pb.encode('eh.test.Everything', {path = {{x = 1}, {x = 2}, {x = 3}}})
    for i = 1, 200 do
      setmetatable({}, {__gc = function() pb.register(descriptors) end})
      local m = assert(pb.decode('eh.test.Everything', wire))
      assert(m.path[3].x == 3)
      if i % 10 == 0 then collectgarbage() end
    end
  )"),
            "");
}

}  // namespace
}  // namespace eh::script::pbc::test
