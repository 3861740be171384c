/*
 * Turns protobuf descriptors into the index-based tables the codec reads. SchemaRegistry::add()
 * parses a serialized descriptor set, links it in a temporary pool together with files kept from
 * earlier calls, then has Compiler number every message and enum before filling them in, so that
 * types can refer to each other in any order. The resulting Schema holds its own strings and
 * indices and no pointer into the pool. The registry's file list is replaced only at the end, so a
 * call that returns an error leaves it as it was.
 */
#include "script/pbc/Schema.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

#include <google/protobuf/descriptor.h>

namespace eh::script::pbc {

namespace gpb = google::protobuf;

// Binary search, which relies on fillMessage() having sorted fields by number. The parameter is 64
// bits wide so that an oversized number compares as it is instead of being cut down to match a
// real field.
const FieldDef* MessageDef::findSlow(uint64_t number) const {
  auto it = std::lower_bound(fields.begin(), fields.end(), number,
                             [](const FieldDef& f, uint64_t n) { return f.number < n; });
  return it != fields.end() && it->number == number ? &*it : nullptr;
}

int32_t EnumDef::nameOf(int32_t number) const {
  if (!dense.empty()) {
    // Widened before subtracting: INT32_MIN minus a positive denseMin would overflow 32 bits.
    // Holes in the dense table already hold -1, the same answer as out of range.
    int64_t i = int64_t(number) - denseMin;
    return i >= 0 && i < int64_t(dense.size()) ? dense[size_t(i)] : -1;
  }
  auto it = std::lower_bound(sparse.begin(), sparse.end(), number,
                             [](const auto& p, int32_t n) { return p.first < n; });
  return it != sparse.end() && it->first == number ? it->second : -1;
}

// Needs byName sorted by name. On an unknown name it returns false and leaves *number untouched.
bool EnumDef::numberOf(std::string_view name, int32_t* number) const {
  auto it = std::lower_bound(byName.begin(), byName.end(), name,
                             [](const auto& p, std::string_view n) { return p.first < n; });
  if (it == byName.end() || it->first != name) return false;
  *number = it->second;
  return true;
}

namespace {

// Wire type of a single value. A packed list keeps its element's type here, and the encoder writes
// kLen for the list as a whole.
uint8_t wireOf(FieldType t) {
  switch (t) {
    case FieldType::Double:
    case FieldType::Fixed64:
    case FieldType::Sfixed64:
      return kFixed64;
    case FieldType::Float:
    case FieldType::Fixed32:
    case FieldType::Sfixed32:
      return kFixed32;
    case FieldType::String:
    case FieldType::Bytes:
    case FieldType::Message:
      return kLen;
    case FieldType::Group:
      return kStartGroup;
    default:
      return kVarint;
  }
}

class Compiler {
 public:
  explicit Compiler(Schema& s) : s_(s) {}

  void collect(const gpb::FileDescriptor* f) {
    for (int i = 0; i < f->message_type_count(); ++i) collectMessage(f->message_type(i));
    for (int i = 0; i < f->enum_type_count(); ++i) collectEnum(f->enum_type(i));
  }

  // Runs after collect() has numbered every message and enum of every file.
  void fill() {
    for (auto& [d, i] : messageOrder_) fillMessage(d, s_.messages[size_t(i)]);
    for (auto& [e, i] : enumOrder_) fillEnum(e, s_.enums[size_t(i)]);
  }

 private:
  // Equal strings share one index, and entries are only appended, so an index stays valid for the
  // life of the schema. The encoder adds 1 to it to address its Lua table of names.
  int32_t intern(const std::string& str) {
    auto [it, added] = strings_.try_emplace(str, int32_t(s_.strings.size()));
    if (added) s_.strings.push_back(str);
    return it->second;
  }

  void collectMessage(const gpb::Descriptor* d) {
    // The index is taken before descending, so a parent precedes its nested types. An index is
    // kept rather than a reference because the recursion grows the vector.
    int32_t i = int32_t(s_.messages.size());
    s_.messages.emplace_back();
    messages_[d] = i;
    messageOrder_.emplace_back(d, i);
    for (int k = 0; k < d->nested_type_count(); ++k) collectMessage(d->nested_type(k));
    for (int k = 0; k < d->enum_type_count(); ++k) collectEnum(d->enum_type(k));
  }

  void collectEnum(const gpb::EnumDescriptor* e) {
    int32_t i = int32_t(s_.enums.size());
    s_.enums.emplace_back();
    enums_[e] = i;
    enumOrder_.emplace_back(e, i);
  }

  void fillMessage(const gpb::Descriptor* d, MessageDef& m) {
    m.fullName = d->full_name();
    std::vector<const gpb::FieldDescriptor*> sorted;
    for (int k = 0; k < d->field_count(); ++k) sorted.push_back(d->field(k));
    // Number order serves three readers: the encoder's output order, the binary search in
    // findSlow(), and map entries, whose key (1) and value (2) must land at positions 0 and 1.
    std::sort(sorted.begin(), sorted.end(),
              [](auto* a, auto* b) { return a->number() < b->number(); });
    for (const gpb::FieldDescriptor* f : sorted) m.fields.push_back(compileField(f));

    // Real oneofs come before the synthetic ones made for proto3 optional fields, so positions in
    // m.oneofs match the index() stored by compileField().
    for (int k = 0; k < d->real_oneof_decl_count(); ++k) {
      const gpb::OneofDescriptor* o = d->oneof_decl(k);
      OneofDef od;
      od.name = intern(o->name());
      for (int j = 0; j < o->field_count(); ++j) {
        // Members are stored as positions in the sorted m.fields, not in declaration order; the
        // encoder compares them with the position of the field it is writing.
        auto it = std::find(sorted.begin(), sorted.end(), o->field(j));
        od.fields.push_back(uint32_t(it - sorted.begin()));
      }
      std::sort(od.fields.begin(), od.fields.end());
      m.oneofs.push_back(std::move(od));
    }

    // Small field numbers (nearly every real schema) get a direct lookup table.
    if (!m.fields.empty() && m.fields.back().number < 1024 && m.fields.size() < 65535) {
      // Slots hold position plus one, with 0 for an undeclared number. Fields 1 and 5 give six
      // slots: 0, 1, 0, 0, 0, 2. The size limit above keeps the value within uint16_t.
      m.byNumber.assign(m.fields.back().number + 1, 0);
      for (size_t k = 0; k < m.fields.size(); ++k) m.byNumber[m.fields[k].number] = uint16_t(k + 1);
    }
  }

  FieldDef compileField(const gpb::FieldDescriptor* f) {
    FieldDef fd;
    fd.number = uint32_t(f->number());
    // A plain cast, so FieldType must keep the numeric values of the descriptor's own type enum.
    fd.type = FieldType(f->type());
    fd.wire = wireOf(fd.type);
    fd.repeated = f->is_repeated();
    fd.packed = f->is_packed();
    fd.packable = f->is_packable();
    fd.map = f->is_map();
    fd.presence = f->has_presence();
    fd.name = intern(f->name());
    if (const gpb::OneofDescriptor* o = f->real_containing_oneof()) fd.oneof = o->index();
    // sub indexes messages or enums depending on type. The lookup succeeds because every linked
    // file has been collected first.
    if (f->message_type()) fd.sub = messages_.at(f->message_type());
    if (f->enum_type()) fd.sub = enums_.at(f->enum_type());
    // A member of a oneof (a proto3 `optional` field included) reads as nil when absent,
    // so a script can tell which member is set.
    fd.defaulted = !fd.repeated && f->cpp_type() != gpb::FieldDescriptor::CPPTYPE_MESSAGE &&
                   f->containing_oneof() == nullptr;
    if (!fd.defaulted) return fd;
    switch (f->cpp_type()) {
      case gpb::FieldDescriptor::CPPTYPE_INT32:
        fd.defInt = f->default_value_int32();
        break;
      case gpb::FieldDescriptor::CPPTYPE_INT64:
        fd.defInt = f->default_value_int64();
        break;
      case gpb::FieldDescriptor::CPPTYPE_UINT32:
        fd.defInt = f->default_value_uint32();
        break;
      case gpb::FieldDescriptor::CPPTYPE_UINT64:
        // Keeps the bit pattern, so a default of 2^64-1 is stored as -1, matching how the encoder
        // treats uint64.
        fd.defInt = int64_t(f->default_value_uint64());
        break;
      case gpb::FieldDescriptor::CPPTYPE_DOUBLE:
        fd.defReal = f->default_value_double();
        break;
      case gpb::FieldDescriptor::CPPTYPE_FLOAT:
        fd.defReal = f->default_value_float();
        break;
      case gpb::FieldDescriptor::CPPTYPE_BOOL:
        fd.defInt = f->default_value_bool();
        break;
      case gpb::FieldDescriptor::CPPTYPE_ENUM:
        fd.defInt = f->default_value_enum()->number();
        break;
      case gpb::FieldDescriptor::CPPTYPE_STRING:
        fd.defString = intern(f->default_value_string());
        break;
      case gpb::FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
    return fd;
  }

  void fillEnum(const gpb::EnumDescriptor* e, EnumDef& ed) {
    ed.fullName = e->full_name();
    int64_t lo = INT32_MAX, hi = INT32_MIN;
    for (int k = 0; k < e->value_count(); ++k) {
      lo = std::min<int64_t>(lo, e->value(k)->number());
      hi = std::max<int64_t>(hi, e->value(k)->number());
    }
    int64_t count = e->value_count();
    // Dense when the span is small for the number of values. Values 0, 1 and 5 span 5, below
    // 4*3+16 = 28, and get six slots; 0 and 1000 span 1000, above 24, and go to the sparse list.
    // An empty enum is never dense, as lo and hi still hold their starting values.
    bool dense = count > 0 && hi - lo < 4 * count + 16;
    if (dense) {
      ed.denseMin = int32_t(lo);
      ed.dense.assign(size_t(hi - lo + 1), -1);
    }
    for (int k = 0; k < e->value_count(); ++k) {
      const gpb::EnumValueDescriptor* v = e->value(k);
      int32_t name = intern(v->name());
      ed.byName.emplace_back(v->name(), v->number());
      if (dense) {
        int32_t& slot = ed.dense[size_t(v->number() - lo)];
        if (slot < 0) slot = name;  // with allow_alias the first name wins
      } else if (std::none_of(ed.sparse.begin(), ed.sparse.end(),
                              [&](auto& p) { return p.first == v->number(); })) {
        ed.sparse.emplace_back(v->number(), name);
      }
    }
    std::sort(ed.sparse.begin(), ed.sparse.end());
    std::sort(ed.byName.begin(), ed.byName.end());
  }

  Schema& s_;
  std::unordered_map<std::string, int32_t> strings_;
  std::unordered_map<const gpb::Descriptor*, int32_t> messages_;
  std::unordered_map<const gpb::EnumDescriptor*, int32_t> enums_;
  std::vector<std::pair<const gpb::Descriptor*, int32_t>> messageOrder_;
  std::vector<std::pair<const gpb::EnumDescriptor*, int32_t>> enumOrder_;
};

// Keeps only the first error until text is cleared, since later ones are often consequences of it.
class FirstError : public gpb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element, const gpb::Message*,
                ErrorLocation, const std::string& message) override {
    if (!text.empty()) return;
    text = "file '" + filename + "'";
    if (!element.empty()) text += ", '" + element + "'";
    text += ": " + message;
  }
  std::string text;
};

size_t countMessages(const gpb::Descriptor* d) {
  size_t n = 1;
  for (int k = 0; k < d->nested_type_count(); ++k) n += countMessages(d->nested_type(k));
  return n;
}

}  // namespace

SchemaRegistry::Outcome SchemaRegistry::add(std::string_view serializedSet) {
  Outcome out;
  gpb::FileDescriptorSet set;
  // ParseFromArray takes an int length, so the size is checked before the cast.
  if (serializedSet.size() > size_t(INT32_MAX) ||
      !set.ParseFromArray(serializedSet.data(), int(serializedSet.size()))) {
    out.error = "the bytes are not a serialized FileDescriptorSet";
    return out;
  }
  std::set<std::string> fresh;
  for (const auto& f : set.file()) {
    if (!fresh.insert(f.name()).second) {
      out.error = "file '" + f.name() + "' appears twice in the set";
      return out;
    }
  }

  gpb::DescriptorPool pool;
  std::vector<const gpb::FileDescriptor*> built;
  std::vector<gpb::FileDescriptorProto> kept;  // files_ for the next call, in build order
  FirstError errors;

  // A new file may import a file registered earlier and not repeated in this set; that
  // file (and what it imports) is built first, on demand.
  std::function<bool(const std::string&)> buildKept = [&](const std::string& name) {
    // Also stops a file shared by several imports from being built twice.
    if (pool.FindFileByName(name)) return true;
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](auto& p) { return p.name() == name && !fresh.count(name); });
    if (it == files_.end()) return false;
    for (const auto& dep : it->dependency())
      if (!buildKept(dep)) return false;
    const gpb::FileDescriptor* fd = pool.BuildFileCollectingErrors(*it, &errors);
    if (!fd) return false;
    // Pushed after its imports, so kept stays in dependency order, which the last loop of the next
    // call relies on.
    built.push_back(fd);
    kept.push_back(*it);
    return true;
  };

  for (const auto& f : set.file()) {
    // The result can be ignored: an import that was not built makes the build of f below fail.
    for (const auto& dep : f.dependency()) buildKept(dep);
    errors.text.clear();
    const gpb::FileDescriptor* fd = pool.BuildFileCollectingErrors(f, &errors);
    if (!fd) {
      out.error = errors.text.empty() ? "file '" + f.name() + "' does not link" : errors.text;
      return out;
    }
    built.push_back(fd);
    kept.push_back(f);
    for (int k = 0; k < fd->message_type_count(); ++k)
      out.registered += countMessages(fd->message_type(k));
  }
  // Earlier files that still link beside the new ones stay; the others were replaced.
  for (const auto& f : files_) {
    // Skips replaced files and those already pulled in by buildKept(). A file that no longer links
    // is dropped without failing the call.
    if (fresh.count(f.name()) || pool.FindFileByName(f.name())) continue;
    if (const gpb::FileDescriptor* fd = pool.BuildFileCollectingErrors(f, &errors)) {
      built.push_back(fd);
      kept.push_back(f);
    }
  }

  auto schema = std::make_unique<Schema>();
  Compiler c(*schema);
  // Indices follow build order, so they can change from one schema to the next.
  for (const gpb::FileDescriptor* fd : built) c.collect(fd);
  c.fill();
  files_ = std::move(kept);
  out.schema = std::move(schema);
  return out;
}

}  // namespace eh::script::pbc
