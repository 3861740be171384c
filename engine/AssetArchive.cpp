#include "engine/AssetArchive.h"

#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>

#include "engine/ArchiveManifest.h"
#include "engine/ArchiveSignature.h"
#include "engine/Engine.h"
#include "engine/Handle.h"
#include "engine/Log.h"
#include "engine/Parallel.h"
#include "engine/WebRequest.h"

namespace eh::engine {
namespace {

// Read-only: nothing to write back, so discard rather than close.
using ZipHandle = Handle<zip_t, zip_discard>;
using ZipFileHandle = Handle<zip_file_t, zip_fclose>;

// Owns a zip_error_t for the span of one libzip call sequence.
class ZipError {
 public:
  ZipError() { zip_error_init(&e_); }
  explicit ZipError(int code) { zip_error_init_with_code(&e_, code); }
  ~ZipError() { zip_error_fini(&e_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t* get() { return &e_; }
  std::string text() { return zip_error_strerror(&e_); }

 private:
  zip_error_t e_;
};

bool IsFolderEntry(const char* name) {
  const size_t n = std::strlen(name);
  return n > 0 && name[n - 1] == '/';
}

void SetError(std::string* out, std::string text) {
  if (out) *out = std::move(text);
}

// A raw inflater for one thread's reads.
struct Inflater {
  z_stream zs{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

struct AssetArchive::Impl {
  std::string data;  // the archive's bytes; libzip reads them in place, so never moved
  ZipHandle zip;     // declared after data: closed before the bytes go away
  std::vector<std::string> names;

  // A verified archive keeps only the bytes its check read and hashed; data and zip are
  // released once it passed, and every read inflates from here.
  detail::CheckedArchive checked;
  std::unordered_map<std::string_view, const detail::CheckedEntry*> byName;  // into checked
  std::unique_ptr<Inflater> inflater;  // reset per read: one allocation for all of them
  // Entries inflated before the archive was handed over (ArchiveCheck::inflateAhead),
  // by index into checked.entries; each is moved out by its first read.
  std::vector<std::optional<std::string>> ahead;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  bool Checked() const { return checked.stored != nullptr; }
};

struct AssetArchive::LoadRequest::State {
  bool done = false;  // frame loop only
  std::shared_ptr<AssetArchive> archive;
  std::string error;
};

namespace {

struct LoadResult {
  std::shared_ptr<AssetArchive> archive;
  std::string error;
};

// Runs archive opens on worker threads and publishes each result on the frame loop.
// One thread per load: loads are rare (a few per run) and each is bounded by one
// file read and one central-directory check.
//
// Thread: frame loop only; each worker touches only its own Job until `finished`.
class AssetLoads : public EngineService {
 public:
  explicit AssetLoads(Engine& /*engine*/) {}

  ~AssetLoads() override {
    // Workers never block on anything but their own file: waiting for them is bounded.
    for (auto& job : jobs_) {
      if (job->worker.joinable()) job->worker.join();
      Publish(*job);
    }
  }

  void Run(std::shared_ptr<AssetArchive::LoadRequest::State> state,
           std::function<LoadResult()> work) {
    auto job = std::make_unique<Job>();
    job->state = std::move(state);
    Job* j = job.get();
    try {
      j->worker = std::thread([j, work = std::move(work)] {
        try {
          j->result = work();
        } catch (const std::exception& e) {
          j->result = {nullptr, e.what()};
        }
        j->finished.store(true, std::memory_order_release);
      });
    } catch (const std::system_error& e) {
      j->result = {nullptr, std::string("Cannot start archive load: ") + e.what()};
      j->finished.store(true, std::memory_order_release);
    }
    jobs_.push_back(std::move(job));
  }

  void OnFrame() override {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      Job& job = **it;
      if (!job.finished.load(std::memory_order_acquire)) {
        ++it;
        continue;
      }
      if (job.worker.joinable()) job.worker.join();
      Publish(job);
      it = jobs_.erase(it);
    }
  }

 private:
  struct Job {
    std::shared_ptr<AssetArchive::LoadRequest::State> state;
    std::thread worker;
    std::atomic<bool> finished{false};
    LoadResult result;  // written by the worker before `finished`
  };

  static void Publish(Job& job) {
    job.state->archive = std::move(job.result.archive);
    job.state->error = std::move(job.result.error);
    if (!job.state->archive && job.state->error.empty()) job.state->error = "archive load failed";
    job.state->done = true;
  }

  std::vector<std::unique_ptr<Job>> jobs_;
};

}  // namespace

AssetArchive::~AssetArchive() = default;

std::shared_ptr<AssetArchive> AssetArchive::FromBytes(std::string bytes, std::string name,
                                                      std::string* error,
                                                      const ArchiveCheck& check) {
  // libzip would open zero bytes as a new, empty archive; that is no archive here.
  if (bytes.empty()) {
    SetError(error, "Not a readable archive " + name + ": the file is empty");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->data = std::move(bytes);

  ZipError err;
  zip_source_t* src = zip_source_buffer_create(impl->data.data(), impl->data.size(), 0, err.get());
  if (!src) {
    SetError(error, "Not a readable archive " + name + ": " + err.text());
    return nullptr;
  }
  // CHECKCONS compares every central-directory entry with its local header, so a
  // truncated or patched archive fails here rather than on some later lookup.
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, err.get());
  if (!z) {
    zip_source_free(src);  // not taken over when the open fails
    SetError(error, "Not a readable archive " + name + ": " + err.text());
    return nullptr;
  }
  impl->zip.Reset(z);

  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* entry = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!entry) {
      SetError(error, "Not a readable archive " + name + ": " + zip_strerror(z));
      return nullptr;
    }
    // Neither a folder entry nor a nameless one can be asked for by name.
    if (*entry != '\0' && !IsFolderEntry(entry)) impl->names.emplace_back(entry);
  }

  bool verified = false;
  if (check.key) {
    std::string why;
    switch (detail::CheckSignature(z, *check.key, why, impl->checked)) {
      case detail::SignatureState::Verified:
        if (check.release) {
          if (auto refusal = ReleaseRefusal(impl->checked.release, *check.release)) {
            SetError(error, "Refused archive " + name + ": " + *refusal);
            return nullptr;
          }
        }
        verified = true;
        impl->zip.Reset();
        impl->data = std::string();
        // The first of two same-named entries answers, as libzip's lookup would.
        impl->byName.reserve(impl->checked.entries.size());
        for (const auto& e : impl->checked.entries) impl->byName.emplace(e.name, &e);
        break;
      case detail::SignatureState::Refused:
        SetError(error, "Refused archive " + name + ": " + why);
        return nullptr;
      case detail::SignatureState::Unsigned:
        if (check.requireSigned) {
          SetError(error, "Refused archive " + name + ": it is not signed");
          return nullptr;
        }
        break;
    }
  } else if (check.requireSigned) {
    SetError(error, "Refused archive " + name + ": there is no usable key to check its signature");
    return nullptr;
  }

  std::shared_ptr<AssetArchive> a(new AssetArchive());
  a->impl_ = std::move(impl);
  a->name_ = std::move(name);
  a->verified_ = verified;
  if (verified) a->release_ = a->impl_->checked.release;
  if (verified && check.inflateAhead) a->InflateAhead();
  return a;
}

std::shared_ptr<AssetArchive> AssetArchive::FromFile(const std::filesystem::path& path,
                                                     std::string* error,
                                                     const ArchiveCheck& check) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    SetError(error, "Cannot read archive " + path.string() + ": " +
                        (ec ? ec.message() : "not a regular file"));
    return nullptr;
  }
  // One read of the whole file: a character at a time costs more than the check does.
  std::string bytes;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (in) {
    const std::streamoff size = in.tellg();
    if (size > 0) {
      bytes.resize(static_cast<size_t>(size));
      in.seekg(0);
      in.read(bytes.data(), size);
      // A file that shrank meanwhile is taken as far as it goes (and then fails to
      // parse or to verify like any cut archive).
      bytes.resize(static_cast<size_t>(in.gcount()));
    }
  }
  if (!in && !in.eof()) {
    SetError(error, "Cannot read archive " + path.string() + ": " + std::strerror(errno));
    return nullptr;
  }
  return FromBytes(std::move(bytes), path.string(), error, check);
}

bool AssetArchive::LoadRequest::IsDone() const {
  return s_->done;
}

std::shared_ptr<AssetArchive> AssetArchive::LoadRequest::Archive() const {
  return s_->done ? s_->archive : nullptr;
}

const std::string& AssetArchive::LoadRequest::Error() const {
  return s_->error;
}

std::shared_ptr<AssetArchive::LoadRequest> AssetArchive::LoadFromFileAsync(
    const std::filesystem::path& path, ArchiveCheck check) {
  auto state = std::make_shared<LoadRequest::State>();
  auto req = std::make_shared<LoadRequest>(state);
  Engine::Current().Service<AssetLoads>().Run(state, [path, check = std::move(check)] {
    LoadResult r;
    r.archive = FromFile(path, &r.error, check);
    return r;
  });
  return req;
}

std::shared_ptr<AssetArchive::LoadRequest> AssetArchive::LoadFromUrlAsync(const std::string& url,
                                                                          ArchiveCheck check) {
  auto state = std::make_shared<LoadRequest::State>();
  auto req = std::make_shared<LoadRequest>(state);
  Engine& engine = Engine::Current();
  // Made now, not inside the download's callback: that runs while the engine walks
  // its services, and must only find this one, never create it.
  engine.Service<AssetLoads>();
  auto download = WebRequest::Get(url);
  download->OnComplete([state, &engine, url, check = std::move(check)](WebRequest& r) {
    if (!r.Error().empty()) {
      state->error = "Cannot download archive " + url + ": " + r.Error();
      state->done = true;
      return;
    }
    engine.Service<AssetLoads>().Run(state, [bytes = r.Bytes(), url, check]() mutable {
      LoadResult res;
      res.archive = FromBytes(std::move(bytes), url, &res.error, check);
      return res;
    });
  });
  return req;
}

std::optional<std::string> AssetArchive::LoadText(const std::string& assetName) {
  if (!impl_ || assetName.empty() || assetName.find('\0') != std::string::npos ||
      IsFolderEntry(assetName.c_str()))
    return std::nullopt;
  if (impl_->Checked()) return LoadChecked(assetName);
  zip_t* z = impl_->zip.Get();
  const zip_int64_t index = zip_name_locate(z, assetName.c_str(), 0);
  if (index < 0) return std::nullopt;
  const auto i = static_cast<zip_uint64_t>(index);

  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    Log::Error("Cannot read asset " + assetName + " from " + name_ + ": " + why);
    return std::nullopt;
  };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, i, 0, &st) != 0) return fail(zip_strerror(z));
  ZipFileHandle f(zip_fopen_index(z, i, 0));
  if (!f) return fail(zip_strerror(z));

  // Never inflate more than the entry declares nor more than the limit, so a small
  // archive cannot make us hold gigabytes (a zip bomb): refuse before inflating when the
  // declared size is too large, and stop the moment the data runs past what it declared.
  const bool sized = (st.valid & ZIP_STAT_SIZE) != 0;
  if (sized && st.size > kMaxAssetBytes)
    return fail("it inflates to " + std::to_string(st.size) + " bytes, more than the limit of " +
                std::to_string(kMaxAssetBytes) + " bytes for one asset");
  const size_t limit = sized ? static_cast<size_t>(st.size) : kMaxAssetBytes;

  std::string out;
  if (sized) {
    // Inflated straight into place: start-up reads every module this way.
    out.resize(limit);
    size_t got = 0;
    while (got < limit) {
      const zip_int64_t n = zip_fread(f.Get(), out.data() + got, limit - got);
      if (n < 0) return fail(zip_file_strerror(f.Get()));  // bad data or CRC mismatch
      if (n == 0) return fail("size differs from the archive's directory");
      got += static_cast<size_t>(n);
    }
    // The read that finds the end is the one that checks the CRC.
    char extra[1];
    const zip_int64_t n = zip_fread(f.Get(), extra, sizeof extra);
    if (n < 0) return fail(zip_file_strerror(f.Get()));
    if (n > 0)
      return fail("it inflates to more than its declared size of " + std::to_string(limit) +
                  " bytes");
    return out;
  }
  char buf[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(f.Get(), buf, sizeof buf);
    if (n < 0) return fail(zip_file_strerror(f.Get()));  // bad data or CRC mismatch
    if (n == 0) break;
    if (static_cast<size_t>(n) > limit - out.size())
      return fail("it inflates to more than the limit of " + std::to_string(limit) +
                  " bytes for one asset");
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// Inflates a verified entry from the bytes its check hashed into out; false with the
// reason in why. No CRC-32 is taken: the digest fixed these bytes, inflating is a pure
// function of them, and the CRC they must give is part of what was signed, so it could
// only repeat what the signer's packer wrote. Sizes are still held to what the manifest
// lists, as for any archive. zs is a raw inflater, reset here before use.
bool InflateChecked(z_stream& zs, const char* stored, const detail::CheckedEntry& e,
                    std::string& out, std::string& why) {
  if (e.size > AssetArchive::kMaxAssetBytes) {
    why = "it inflates to " + std::to_string(e.size) + " bytes, more than the limit of " +
          std::to_string(AssetArchive::kMaxAssetBytes) + " bytes for one asset";
    return false;
  }
  if (e.method == ZIP_CM_STORE) {
    if (e.storedSize != e.size) {
      why = "size differs from the archive's directory";
      return false;
    }
    out.assign(stored, e.size);
    return true;
  }
  // The check lets only stored and deflated entries through.
  if (e.storedSize > std::numeric_limits<uInt>::max()) {
    why = "its stored bytes are too many to inflate at once";
    return false;
  }
  if (inflateReset(&zs) != Z_OK) {
    why = "cannot start inflating";
    return false;
  }
  out.assign(e.size, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored));
  zs.avail_in = static_cast<uInt>(e.storedSize);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(e.size);
  int rc = inflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END && zs.avail_out == 0) {
    // Full to its declared size, yet not at its end: one byte more tells whether the
    // data holds more than that.
    unsigned char extra;
    zs.next_out = &extra;
    zs.avail_out = 1;
    rc = inflate(&zs, Z_FINISH);
    if (zs.avail_out == 0) {
      why = "it inflates to more than its declared size of " + std::to_string(e.size) + " bytes";
      return false;
    }
  }
  if (rc == Z_STREAM_END && zs.total_out == e.size) return true;
  why = rc == Z_STREAM_END || rc == Z_BUF_ERROR
            ? std::string("size differs from the archive's directory")
            : std::string("its data does not inflate (") + (zs.msg ? zs.msg : "zlib error") + ")";
  return false;
}

// What inflating ahead may hold at once; a larger archive is read on demand only.
constexpr uint64_t kMaxInflatedAhead = uint64_t{256} << 20;

}  // namespace

void AssetArchive::InflateAhead() {
  Impl& impl = *impl_;
  const auto& entries = impl.checked.entries;
  uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (entries.empty() || total > kMaxInflatedAhead) return;
  impl.ahead.assign(entries.size(), std::nullopt);
  // Each part takes the next entry not yet taken; each slot is written by one part only,
  // and all are done before the archive is handed over.
  std::atomic<size_t> next{0};
  detail::RunParts(detail::PartsFor(total), [&](size_t) {
    Inflater inflater;
    if (!inflater.ready) return;
    std::string why;
    for (size_t i = next++; i < entries.size(); i = next++) {
      const auto& e = entries[i];
      if (e.name == kArchiveManifestEntry || e.name == kArchiveSignatureEntry) continue;
      std::string out;
      // A failure is left to the read, which reports it as it always does.
      if (InflateChecked(inflater.zs, impl.checked.stored.get() + e.offset, e, out, why))
        impl.ahead[i] = std::move(out);
    }
  });
}

void AssetArchive::ReleaseInflatedAhead() {
  if (impl_) impl_->ahead = {};
}

std::optional<std::string> AssetArchive::LoadChecked(const std::string& assetName) {
  const auto it = impl_->byName.find(assetName);
  if (it == impl_->byName.end()) return std::nullopt;
  const detail::CheckedEntry& e = *it->second;
  const auto index = static_cast<size_t>(it->second - impl_->checked.entries.data());
  if (index < impl_->ahead.size() && impl_->ahead[index]) {
    std::string out = std::move(*impl_->ahead[index]);
    impl_->ahead[index].reset();  // read once: a second read inflates again
    return out;
  }
  if (!impl_->inflater) impl_->inflater = std::make_unique<Inflater>();
  std::string out, why;
  if (impl_->inflater->ready &&
      InflateChecked(impl_->inflater->zs, impl_->checked.stored.get() + e.offset, e, out, why))
    return out;
  if (!impl_->inflater->ready) why = "cannot start inflating";
  Log::Error("Cannot read asset " + assetName + " from " + name_ + ": " + why);
  return std::nullopt;
}

std::optional<std::string> AssetArchive::ReadHead(const std::string& assetName, size_t n) {
  if (!impl_ || assetName.empty() || assetName.find('\0') != std::string::npos ||
      IsFolderEntry(assetName.c_str()))
    return std::nullopt;
  std::string out;
  if (impl_->Checked()) {
    const auto it = impl_->byName.find(assetName);
    if (it == impl_->byName.end()) return std::nullopt;
    Inflater inflater;
    std::string why;
    if (!inflater.ready ||
        !InflateChecked(inflater.zs, impl_->checked.stored.get() + it->second->offset, *it->second,
                        out, why))
      return std::nullopt;
    if (out.size() > n) out.resize(n);
    return out;
  }
  zip_t* z = impl_->zip.Get();
  const zip_int64_t index = zip_name_locate(z, assetName.c_str(), 0);
  if (index < 0) return std::nullopt;
  ZipFileHandle f(zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0));
  if (!f) return std::nullopt;
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    const zip_int64_t r = zip_fread(f.Get(), out.data() + got, n - got);
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

std::vector<std::string> AssetArchive::AssetNames() const {
  return impl_ ? impl_->names : std::vector<std::string>{};
}

void AssetArchive::Unload() {
  impl_.reset();
}

bool AssetArchive::IsLoaded() const {
  return impl_ != nullptr;
}

}  // namespace eh::engine
