#pragma once
// Compiled message layouts for the protobuf.c module.
//
// libprotobuf parses and links the descriptor set once; everything the codec needs per
// field is then copied into plain arrays, so that decoding and encoding never touch a
// Descriptor (nor any libprotobuf object) again. Nothing here knows about Lua.
//
// Thread: a Schema is immutable once compiled and may be read from any thread;
// SchemaRegistry belongs to one lua_State and is used only on the thread running it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.pb.h>

namespace eh::script::pbc {

// Values equal FieldDescriptorProto.Type.
enum class FieldType : uint8_t {
  Double = 1,
  Float,
  Int64,
  Uint64,
  Int32,
  Fixed64,
  Fixed32,
  Bool,
  String,
  Group,
  Message,
  Bytes,
  Uint32,
  Enum,
  Sfixed32,
  Sfixed64,
  Sint32,
  Sint64,
};

enum WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLen = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5
};

struct FieldDef {
  uint32_t number = 0;
  FieldType type = FieldType::Int32;
  uint8_t wire = kVarint;  // wire type of one element
  bool repeated = false;
  bool packed = false;     // encode as one length-delimited run
  bool packable = false;   // decode accepts a packed run as well as single elements
  bool map = false;        // sub is the entry message: key is field 1, value field 2
  bool presence = false;   // explicit presence: encode writes it even when zero
  bool defaulted = false;  // absent on the wire reads as its default (see docs)
  int32_t oneof = -1;      // index into MessageDef::oneofs (real oneofs only)
  int32_t name = 0;        // index into Schema::strings
  int32_t sub = -1;        // message (message, group, map entry) or enum index
  // Default of a defaulted field: integers, bools and enum numbers in defInt, floating
  // point in defReal, strings and bytes as an index into Schema::strings.
  int64_t defInt = 0;
  double defReal = 0;
  int32_t defString = -1;
};

struct OneofDef {
  int32_t name = 0;              // index into Schema::strings
  std::vector<uint32_t> fields;  // indexes into MessageDef::fields
};

struct MessageDef {
  std::string fullName;            // without the leading dot
  std::vector<FieldDef> fields;    // ascending by number
  std::vector<uint16_t> byNumber;  // number -> field index + 1; 0 = unknown
  std::vector<OneofDef> oneofs;

  const FieldDef* find(uint64_t number) const {
    if (number < byNumber.size()) {
      uint16_t i = byNumber[number];
      return i ? &fields[i - 1] : nullptr;
    }
    return findSlow(number);
  }

 private:
  const FieldDef* findSlow(uint64_t number) const;
};

struct EnumDef {
  std::string fullName;
  int32_t denseMin = 0;
  std::vector<int32_t> dense;                           // number - denseMin -> string or -1
  std::vector<std::pair<int32_t, int32_t>> sparse;      // (number, string), when not dense
  std::vector<std::pair<std::string, int32_t>> byName;  // sorted by name

  // String index of the first name declared for number, or -1.
  int32_t nameOf(int32_t number) const;
  bool numberOf(std::string_view name, int32_t* number) const;
};

struct Schema {
  std::vector<MessageDef> messages;
  std::vector<EnumDef> enums;
  std::vector<std::string> strings;  // field names, enum value names, default strings
};

// Accumulates the files of every registered descriptor set. add() links the new files
// together with those kept from earlier calls and compiles a fresh Schema; a file of the
// new set replaces a kept file of the same name, and a kept file whose definitions clash
// with the new set (or with what it depends on) is dropped.
class SchemaRegistry {
 public:
  struct Outcome {
    std::unique_ptr<Schema> schema;  // null on failure
    size_t registered = 0;           // message types defined by the new set
    std::string error;
  };

  // On failure the registry keeps its previous files.
  Outcome add(std::string_view serializedSet);
  void clear() { files_.clear(); }

 private:
  std::vector<google::protobuf::FileDescriptorProto> files_;  // in dependency order
};

}  // namespace eh::script::pbc
