/*
 * Manages a resource's bytes (data_, a memory stream) and its decoded bitmap (object_).
 * SetLoadState moves a resource between three load states: 0 nothing, 1 bytes, 2 decoded. Its
 * stores are an external file, a document archive, or memory alone. The modified flags record
 * which side is newer: a modified object is encoded back to bytes before the bytes are used or
 * dropped, and modified bytes are written to their store by Flush. All steps run under the global
 * lock of the resource thread. Access brackets also count users, so Release leaves resources in
 * use alone. Each of the two registries here, writable external paths and resource classes, has
 * its own mutex.
 */
#include "document/resources/Resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "document/resources/ArchiveMembers.h"
#include "document/resources/ResourceThread.h"
#include "document/shapes/DocumentServices.h"
#include "document/shapes/MemberNames.h"
#include "foundation/Storage.h"
#include "raster/Bitmap32.h"

namespace kdl {

namespace {

// Only the first %s is replaced. A message without one comes back unchanged.
std::string Format(const char* message, const std::string& arg) {
  std::string text(message);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

// Whether two streams hold the same bytes, compared a block at a time; both
// are left at position 0.
bool SameBytes(TStream& a, TStream& b) {
  const std::int64_t size = a.Size();
  if (b.Size() != size) return false;
  std::vector<unsigned char> x(65536), y(65536);
  a.SetPosition(0);
  b.SetPosition(0);
  bool same = true;
  // Each block read from a must be matched by the same count from b. A zero or negative read from
  // a before size is reached counts as different.
  for (std::int64_t at = 0; same && at < size;) {
    const std::int64_t n = a.Read(x.data(), static_cast<std::int64_t>(x.size()));
    if (n <= 0 || b.Read(y.data(), n) != n) {
      same = false;
      break;
    }
    same = std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) == 0;
    at += n;
  }
  a.SetPosition(0);
  b.SetPosition(0);
  return same;
}

// Takes the global lock for the internal steps that do not count as an
// access of their own.
using TLockGuard = std::lock_guard<TCriticalSection>;

// A read-only stream over an opened file descriptor, which it closes.
class TDescriptorStream : public TStream {
 public:
  // Takes ownership of the descriptor. The size is fixed when the file is opened, so reads never
  // go past it even if the file grows.
  TDescriptorStream(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  ~TDescriptorStream() override { ::close(fd_); }
  TDescriptorStream(const TDescriptorStream&) = delete;
  TDescriptorStream& operator=(const TDescriptorStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override {
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    count = std::min(count, size_ - position_);
    while (done < count) {
      // pread reads at an explicit offset without using the descriptor's file position. EINTR is
      // retried. A zero read means the file shrank, and fewer bytes are returned.
      const ssize_t n = ::pread(fd_, out + done, static_cast<std::size_t>(count - done), position_ + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EReadError(std::strerror(errno));
      if (n == 0) break;
      done += n;
    }
    position_ += done;
    return done;
  }
  // Read-only: nothing is ever written.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
    // The position is clamped into [0, size]. For example, Seek(-5, soBeginning) gives 0.
    position_ = std::clamp<std::int64_t>(base + offset, 0, size_);
    return position_;
  }
  std::int64_t Size() override { return size_; }

 private:
  int fd_;
  std::int64_t size_;
  std::int64_t position_ = 0;
};

// Opens a file named by a document for reading: regular files only (a
// device never ends, a FIFO blocks), no larger than any image we decode.
std::unique_ptr<TDescriptorStream> OpenExternalFile(const std::string& fileName) {
  // O_NONBLOCK keeps the open from waiting on a FIFO's writer. The checks below use fstat on this
  // same descriptor, so the file checked is the file read.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw EFOpenError(fileName + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EResourceError(Format(kNotRegularFile, fileName));
  }
  if (st.st_size > kMaxExternalFileSize) {
    ::close(fd);
    throw EResourceError(Format(kFileTooLarge, fileName));
  }
  return std::make_unique<TDescriptorStream>(fd, static_cast<std::int64_t>(st.st_size));
}

std::mutex g_permittedMutex;
// Path keys that WriteExternal may write, guarded by g_permittedMutex.
std::set<std::string>& PermittedPaths() {
  static std::set<std::string> paths;
  return paths;
}

// The path is made absolute and normalized lexically, without resolving links. For example,
// "a/../b.png" in /w gives "/w/b.png". If absolute fails, the given path is normalized as it
// stands.
std::string PathKey(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().string();
}

struct TResourceClassHolder {
  std::string Name;
  TdtpResourceFactory Factory;
};

std::mutex g_classMutex;
std::vector<TResourceClassHolder>& ResourceClasses() {
  static std::vector<TResourceClassHolder> classes;
  return classes;
}

}  // namespace

const char* ResourceStorageText(TdtpResourceStorage storage) {
  return storage <= rsEmbedded ? kResourceStorageTexts[storage] : "";
}

void LockResources() { ResourceThread().Lock().Enter(); }
void UnlockResources() { ResourceThread().Lock().Leave(); }
void PurgeResources() { ResourceThread().Purge(false); }

void PermitExternalWrite(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(g_permittedMutex);
  PermittedPaths().insert(PathKey(path));
}

bool ExternalWriteAllowed(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(g_permittedMutex);
  return PermittedPaths().count(PathKey(path)) != 0;
}

// ---- Life -------------------------------------------------------------------------

TdtpResource::TdtpResource(TdtpDocumentServices* document)
    : data_(std::make_unique<TMapStream>()), document_(document) {}

TdtpResource::~TdtpResource() = default;

// Registers the resource with the resource thread, whose Find and Release see only listed
// resources.
void TdtpResource::List() { ResourceThread().Add(this); }
void TdtpResource::Unlist() { ResourceThread().Remove(this); }

// Swaps the object without marking anything modified, without a new content version and without
// notifying anyone.
void TdtpResource::ReplaceObject(std::unique_ptr<TBitmap32> object) {
  object_ = std::move(object);
  objectDecoded_ = false;
}

void TdtpResource::Touch() { ResourceThread().Touch(this); }

void TdtpResource::NewContentVersion() {
  // The counter is process-wide, so each content gets a distinct nonzero version. Relaxed order is
  // enough because only uniqueness matters.
  static std::atomic<std::uint64_t> next{0};
  contentVersion_.store(next.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// ---- Access -----------------------------------------------------------------------

void TdtpResource::BeginAccess() {
  // Brackets nest on one thread; for example, GetBitmap opens its own inside its caller's bracket.
  // The count is kept per resource.
  LockResources();
  accessCount_.fetch_add(1, std::memory_order_relaxed);
}

void TdtpResource::EndAccess() {
  // Leaving a lock this thread does not hold is undefined: check first.
  if (accessCount_.load(std::memory_order_relaxed) <= 0) throw EResourceError(kAccessCountMismatch);
  accessCount_.fetch_sub(1, std::memory_order_relaxed);
  UnlockResources();
}

// A modified but null object still counts as state 2, for example after SetObject(nullptr).
// Modified bytes count as state 1 even when they are empty.
int TdtpResource::GetLoadState() const {
  if (object_ || objectModified_) return 2;
  if (data_->Size() > 0 || dataModified_) return 1;
  return 0;
}

void TdtpResource::SetLoadState(int state) {
  TResourceAccess access(*this);
  const int current = GetLoadState();
  if (current == state) return;
  // Going to 0 drops the object, encoding it first if modified, and then drops the bytes. DropData
  // keeps bytes that are still modified, so the state can stay at 1. A state outside 0 to 2 is
  // ignored.
  switch (state) {
    case 0:
      if (current == 2) DropObject();
      if (GetLoadState() == 1) DropData();
      break;
    case 1:
      if (current == 0) LoadData();
      else DropObject();
      break;
    case 2:
      if (current == 0) LoadData();
      // Loading may find nothing, for example a missing file, and then there is nothing to decode.
      if (GetLoadState() == 1) DecodeObject();
      break;
    default:
      break;
  }
}

TBitmap32* TdtpResource::GetBitmap() {
  TResourceAccess access(*this);
  Touch();
  SetLoadState(2);
  // Bytes that could not be read leave nothing to decode; their error
  // stands for the image all the same.
  if (!object_ && error_) std::rethrow_exception(error_);
  return object_.get();
}

void TdtpResource::SetObject(std::unique_ptr<TBitmap32> object) {
  {
    TResourceAccess access(*this);
    // The same pointer passed again is already owned by object_. Releasing it avoids a second
    // owner, and nothing changes or is notified.
    if (object && object.get() == object_.get()) {
      (void)object.release();
      return;
    }
    object_ = std::move(object);
    objectModified_ = true;
    objectDecoded_ = false;
    NewContentVersion();
    Touch();
  }
  // OnChange runs after the bracket has closed.
  DoChange();
}

std::string TdtpResource::ErrorMessage() const {
  if (!error_) return {};
  try {
    std::rethrow_exception(error_);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // An exception that is not a std::exception gives only a generic message.
    return "Unknown error";
  }
}

void TdtpResource::Remember(std::exception_ptr error) { error_ = std::move(error); }
void TdtpResource::ForgetError() { error_ = nullptr; }

std::int64_t TdtpResource::MemorySize() {
  TLockGuard guard(ResourceThread().Lock());
  // The base GetObjectSize counts the byte size again for a held object, as its estimate.
  return data_->Size() + GetObjectSize();
}

// ---- Properties ---------------------------------------------------------------------

TqxStorage* TdtpResource::GetStorage() const { return document_ ? document_->Storage() : nullptr; }

void TdtpResource::ChangeFileExt(const std::string& extension) {
  // An empty name becomes the bare extension, which the read and write steps treat as no file.
  if (fileName_.empty()) {
    fileName_ = extension;
    return;
  }
  const std::size_t dot = fileName_.find_last_of('.');
  const std::size_t slash = fileName_.find_last_of("/\\");
  // A dot before the last slash belongs to a directory. So "d.v/img" becomes "d.v/img.png", while
  // "a/b.jpg" becomes "a/b.png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    fileName_ += extension;
  else
    fileName_ = fileName_.substr(0, dot) + extension;
}

std::string TdtpResource::GetFileExt() const {
  const std::size_t dot = fileName_.find_last_of('.');
  const std::size_t slash = fileName_.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  // The extension keeps its dot and is lowercased in ASCII, for example "Photo.JPG" gives ".jpg".
  // A dot that belongs only to a directory gives an empty string.
  std::string ext = fileName_.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

void TdtpResource::SetStorage(TdtpResourceStorage storage) {
  TResourceAccess access(*this);
  if (storage == storage_) return;
  // Bytes are read from the old store first. They are then marked modified, so Flush writes them
  // to the new one.
  LoadData();
  storage_ = storage;
  dataModified_ = true;
  // A file name longer than four characters becomes the member name that WriteArchive tries first.
  if (archiveName_.empty() && fileName_.size() > 4) archiveName_ = fileName_;
  Flush();
}

void TdtpResource::GetArchiveNames(std::vector<std::string>& names) const {
  if (storage_ == rsArchive && !archiveName_.empty()) names.push_back(archiveName_);
}

// ---- Load-state moves -------------------------------------------------------------------

void TdtpResource::LoadData() {
  TLockGuard guard(ResourceThread().Lock());
  // A modified object is newer than any stored bytes, so it is encoded rather than read again.
  // Bytes that are loaded or modified are kept. Other storage kinds read nothing.
  if (objectModified_) {
    EncodeObject();
    return;
  }
  if (dataModified_ || dataLoaded_) return;
  if (storage_ == rsExternal) ReadExternal();
  else if (storage_ == rsArchive) ReadArchive();
}

void TdtpResource::DropData() {
  TLockGuard guard(ResourceThread().Lock());
  // Flushing first sends modified bytes to their store. Bytes that stay modified, for example when
  // the write is not permitted or there is no storage, are their only copy and are kept.
  Flush();
  if (!dataModified_ && !objectModified_) {
    data_->Clear();
    dataLoaded_ = false;
  }
}

void TdtpResource::DecodeObject() {
  TResourceAccess access(*this);
  // A modified object is newer than the bytes and is never replaced by decoding. Empty bytes leave
  // object_ null.
  if (objectModified_) return;
  object_.reset();
  LoadData();
  // A failed decode is not repeated on every repaint: its error stands
  // until the bytes change.
  if (error_) std::rethrow_exception(error_);
  if (data_->Size() > 0) {
    // A page copied for output or a pasted shape finds the picture its
    // source decoded already.
    if (std::shared_ptr<TBitmap32> shared = FindSharedObject()) {
      object_ = std::move(shared);
      objectDecoded_ = true;
      objectModified_ = false;
      return;
    }
    data_->SetPosition(0);
    std::unique_ptr<TBitmap32> object;
    try {
      if (OnLoadObject)
        OnLoadObject(*this, *data_, object);
      else
        LoadObject(*data_, object);
    } catch (...) {
      // The error is kept so the check before this step rethrows it without decoding again. It
      // stands until ClearContent or an encode forgets it.
      Remember(std::current_exception());
      throw;
    }
    object_ = std::move(object);
    objectDecoded_ = object_ != nullptr;
  }
  objectModified_ = false;
}

std::shared_ptr<TBitmap32> TdtpResource::FindSharedObject() {
  // A decoder of the owner's own decides alone what its bytes become.
  if (OnLoadObject) return nullptr;
  const std::int64_t size = data_->Size();
  const std::string extension = GetFileExt();
  // Sharing happens only with a listed resource that decoded these same bytes itself: same size,
  // same extension and same content, with no modified object and no decoder of its own. SameBytes
  // leaves both streams at position 0.
  TdtpResource* holder = ResourceThread().Find([&](TdtpResource& other) {
    return &other != this && other.object_ && other.objectDecoded_ && !other.objectModified_ &&
           !other.OnLoadObject && other.data_->Size() == size &&
           other.GetFileExt() == extension && SameBytes(*other.data_, *data_);
  });
  return holder ? holder->object_ : nullptr;
}

void TdtpResource::EncodeObject() {
  TLockGuard guard(ResourceThread().Lock());
  if (!objectModified_) return;
  // Encoded beside the old bytes, which are replaced only on success: a
  // failed encode keeps both the old bytes and the modified object.
  auto encoded = std::make_unique<TMapStream>();
  // A null object encodes to empty bytes.
  if (object_) {
    if (OnStoreObject)
      OnStoreObject(*this, *encoded, *object_);
    else
      StoreObject(*encoded, *object_);
  }
  data_ = std::move(encoded);
  // The old error belonged to the replaced bytes.
  ForgetError();
  dataModified_ = true;
  objectModified_ = false;
}

void TdtpResource::DropObject() {
  TLockGuard guard(ResourceThread().Lock());
  // If the encode throws, the reset is not reached and the modified object stays.
  if (objectModified_) EncodeObject();
  object_.reset();
}

void TdtpResource::Flush() {
  TLockGuard guard(ResourceThread().Lock());
  EncodeObject();
  if (!dataModified_) return;
  // For the other storage kinds nothing is written, and dataModified_ stays set.
  if (storage_ == rsExternal) WriteExternal();
  else if (storage_ == rsArchive) WriteArchive();
}

void TdtpResource::DoChange() {
  // Observers are told before the new content is written to its store.
  if (OnChange) OnChange(*this);
  Flush();
}

// ---- Stores ---------------------------------------------------------------------------

void TdtpResource::ReadExternal() {
  // A name that does not exist leaves the bytes empty and unloaded, with no error, so each later
  // LoadData looks again. A read that fails is remembered and marked loaded, so it is not retried.
  TLockGuard guard(ResourceThread().Lock());
  data_->Clear();
  dataModified_ = false;
  // A bare extension names no file.
  if (fileName_.empty() || fileName_[0] == '.') return;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(fileName_), ec)) return;
  try {
    const auto file = OpenExternalFile(fileName_);
    ReadExternalFile(*file);
  } catch (const std::exception&) {
    // The resource stays empty and keeps the message; opening the document
    // goes on.
    data_->Clear();
    Remember(std::current_exception());
    dataLoaded_ = true;
    return;
  }
  dataLoaded_ = true;
  // When LoadFromFile reads a file for an archive resource, the file name becomes the member name.
  // The bytes are marked modified so the next write stores them.
  if (storage_ == rsArchive) archiveName_ = fileName_;
  if (storage_ != rsExternal) dataModified_ = true;
}

void TdtpResource::ReadExternalFile(TStream& file) {
  data_->SetSize(0);
  const std::int64_t size = file.Size();
  if (size > 0) data_->CopyFrom(file, size);
}

void TdtpResource::ReadArchive() {
  TLockGuard guard(ResourceThread().Lock());
  data_->Clear();
  dataModified_ = false;
  memberMissing_ = false;
  TqxStorage* storage = GetStorage();
  // With no member name or no storage, the bytes stay empty and unloaded.
  if (archiveName_.empty() || !storage) return;
  if (!storage->StreamExists(archiveName_)) {
    // Said, not passed over: the picture shows nothing, and its owner
    // reports why.
    memberMissing_ = true;
    Remember(std::make_exception_ptr(EResourceError(Format(kMemberNotFound, archiveName_))));
    dataLoaded_ = true;
    return;
  }
  try {
    storage->ReadStream(archiveName_, *data_);
  } catch (const std::exception&) {
    // The member is still named, so the next save keeps it; the bytes stay
    // unloaded and are tried again on the next use.
    data_->Clear();
    dataLoaded_ = false;
    return;
  }
  // An empty member is forgotten, so the next write does not keep its name.
  if (data_->Size() == 0) archiveName_.clear();
  dataLoaded_ = true;
}

void TdtpResource::WriteArchive() {
  TLockGuard guard(ResourceThread().Lock());
  if (!dataModified_) return;
  TqxStorage* storage = GetStorage();
  if (!storage) return;
  if (data_->Size() > 0) {
    // The document's own members are never ours; a member named after a
    // file may belong to another resource loaded from the same file, so it
    // is written only when absent or already holding these bytes.
    std::string name = archiveName_;
    // A name the XML of the page could not give back is never stored.
    if (!name.empty() && !XmlKeepsName(name)) name.clear();
    bool same = false;
    if (!name.empty() && !IsStructuralMemberName(name) && !TqxStorage::IsTempStreamName(name) &&
        storage->StreamExists(name)) {
      // A member that already holds these bytes is reused without writing. Otherwise the bytes get
      // a fresh name, so the other member is left alone.
      same = MemberHoldsBytes(*storage, name, *data_);
      if (!same) name.clear();
    }
    if (name.empty() || IsStructuralMemberName(name)) name = FreshMemberName(*storage, GetFileExt());
    if (!same) storage->WriteStream(name, *data_);
    archiveName_ = name;
  } else {
    // Empty bytes delete their non-structural member and clear the name.
    if (!archiveName_.empty() && !IsStructuralMemberName(archiveName_) &&
        storage->StreamExists(archiveName_))
      storage->DeleteStream(archiveName_);
    archiveName_.clear();
  }
  dataModified_ = false;
}

void TdtpResource::WriteExternal() {
  TLockGuard guard(ResourceThread().Lock());
  if (!dataModified_ || fileName_.empty() || fileName_[0] == '.') return;
  // Only a file the user chose in this session is ever created; a path a
  // project file or the clipboard named is not. The bytes stay unsaved and
  // in memory.
  const std::filesystem::path target(fileName_);
  // A path that is not permitted returns with dataModified_ still set. An existing file is
  // replaced only when overwriteExternal_ allows it.
  if (!ExternalWriteAllowed(target)) return;
  std::error_code ec;
  if (std::filesystem::exists(target, ec) && !overwriteExternal_) return;
  if (data_->Size() > 0) {
    WriteFileAtomically(target, [&](TStream& out) {
      data_->SetPosition(0);
      out.CopyFrom(*data_, data_->Size());
    });
  }
  // Empty bytes write nothing, yet they still count as saved.
  dataModified_ = false;
}

// ---- Whole-resource operations -------------------------------------------------------------

void TdtpResource::LoadFromFile(const std::filesystem::path& fileName) {
  {
    TResourceAccess access(*this);
    // Content is cleared first, so a failure leaves the resource empty.
    ClearContent();
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec))
      throw EResourceError(Format(kFileDoesNotExist, fileName.string()));
    // The name is stored as a PathKey, so it matches the keys that PermitExternalWrite records.
    fileName_ = PathKey(fileName);
    ReadExternal();
    if (error_) std::rethrow_exception(error_);
    if (data_->Size() > 0) {
      dataModified_ = true;
      // Archive storage writes the new bytes at once, inside the bracket.
      if (storage_ == rsArchive) WriteArchive();
    }
  }
  // The callbacks run after the bracket has closed.
  if (OnLoaded) OnLoaded(*this);
  DoChange();
}

bool TdtpResource::ClearContent() {
  TLockGuard guard(ResourceThread().Lock());
  data_->Clear();
  archiveName_.clear();
  // The storage kind is kept. The return value lets Clear notify only when an object existed.
  memberMissing_ = false;
  fileName_.clear();
  objectModified_ = dataModified_ = dataLoaded_ = false;
  NewContentVersion();
  ForgetError();
  const bool hadObject = object_ != nullptr;
  object_.reset();
  objectDecoded_ = false;
  return hadObject;
}

void TdtpResource::Clear() {
  bool hadObject = false;
  {
    TResourceAccess access(*this);
    hadObject = ClearContent();
  }
  if (hadObject) DoChange();
}

void TdtpResource::Release() {
  TLockGuard guard(ResourceThread().Lock());
  // A resource that is in use is never released. External and archive bytes can be read again, so
  // they drop to 0, while other stores keep their bytes at state 1 as their only copy.
  if (AccessCount() > 0) return;
  const int target = storage_ == rsExternal || storage_ == rsArchive ? 0 : 1;
  // Most listed resources hold nothing to give back: no bracket for those.
  if (GetLoadState() > target) SetLoadState(target);
}

// ---- Hooks of derived classes -------------------------------------------------------------

void TdtpResource::StoreObject(TStream&, TBitmap32&) { throw EResourceError(kNoObjectStoring); }

void TdtpResource::LoadObject(TStream&, std::unique_ptr<TBitmap32>&) {
  // Loading works only through a derived class's override or an OnLoadObject handler.
  throw EResourceError(kNoObjectLoading);
}

// The byte size is used as the estimate for a held object.
std::int64_t TdtpResource::GetObjectSize() { return object_ ? data_->Size() : 0; }

// ---- Registry ------------------------------------------------------------------------------

void RegisterResourceClass(const std::string& name, TdtpResourceFactory factory) {
  std::lock_guard<std::mutex> guard(g_classMutex);
  auto& classes = ResourceClasses();
  // The first registration of a name wins; later ones are ignored.
  for (const auto& c : classes)
    if (c.Name == name) return;
  classes.push_back({name, factory});
}

std::unique_ptr<TdtpResource> CreateResource(const std::string& name, TdtpDocumentServices* document) {
  TdtpResourceFactory factory = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_classMutex);
    for (const auto& c : ResourceClasses())
      if (c.Name == name) factory = c.Factory;
  }
  // An unknown name gives null.
  return factory ? factory(document) : nullptr;
}

}  // namespace kdl
