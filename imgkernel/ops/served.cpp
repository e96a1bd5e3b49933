#include "imgkernel/ops/served.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

namespace imgk {
namespace {

// Served names begin with a control character that no path a user types
// holds, then a number that is never used twice in a process.
constexpr char SERVED_PREFIX[] = "\x01served:";
constexpr size_t SERVED_PREFIX_LENGTH = sizeof SERVED_PREFIX - 1;
// Handles of served sources lie far above any descriptor the platform gives.
constexpr KernelFile FIRST_SERVED_HANDLE = 0x40000000;

struct OpenServed {
  std::shared_ptr<const ByteSource> source;
  uint64_t position = 0;
};

// Served sources, and the handles open on them. A handle may be handed to
// another thread, as a file's may, so both tables are shared. Every read and
// seek of a handle looks it up, and each load reads its file through one (a
// pin), so the handles are split into shards by number, each under a lock of
// its own: threads reading their own handles seldom meet at one.
struct HandleShard {
  std::mutex lock;
  std::map<KernelFile, OpenServed> handles;
};

struct ServedTables {
  std::mutex sourcesLock;
  uint64_t nextId = 1;
  std::map<uint64_t, std::shared_ptr<const ByteSource>> sources;
  std::atomic<KernelFile> nextHandle{FIRST_SERVED_HANDLE};
  static constexpr size_t SHARDS = 64;
  struct alignas(64) Slot {
    HandleShard shard;
  };
  Slot slots[SHARDS];

  // Consecutive handles fall in different shards.
  HandleShard& shardOf(KernelFile handle) {
    return slots[static_cast<uint32_t>(handle) % SHARDS].shard;
  }
};

ServedTables& tables() {
  static ServedTables* t = new ServedTables;  // lives as long as the process
  return *t;
}

// Handles are numbered on; after the last number the count starts again
// from the first, and numbers still open are passed over.
KernelFile takeHandleNumber(ServedTables& t) {
  KernelFile handle = t.nextHandle.load(std::memory_order_relaxed);
  KernelFile next = 0;
  do {
    next = handle == INT32_MAX ? FIRST_SERVED_HANDLE : handle + 1;
  } while (!t.nextHandle.compare_exchange_weak(handle, next, std::memory_order_relaxed));
  return handle;
}

bool parseId(const char* fileName, uint64_t& id) {
  if (!isServedName(fileName)) return false;
  const char* digits = fileName + SERVED_PREFIX_LENGTH;
  if (*digits == '\0') return false;
  id = 0;
  for (const char* c = digits; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    id = id * 10 + static_cast<uint64_t>(*c - '0');
  }
  return true;
}

}  // namespace

ServedSource::ServedSource(std::shared_ptr<const ByteSource> source) {
  ServedTables& t = tables();
  std::lock_guard<std::mutex> hold(t.sourcesLock);
  id_ = t.nextId++;
  t.sources.emplace(id_, std::move(source));
  name_ = SERVED_PREFIX + std::to_string(id_);
}

ServedSource::~ServedSource() {
  ServedTables& t = tables();
  std::lock_guard<std::mutex> hold(t.sourcesLock);
  t.sources.erase(id_);
}

bool isServedName(const char* fileName) {
  return fileName && std::strncmp(fileName, SERVED_PREFIX, SERVED_PREFIX_LENGTH) == 0;
}

std::shared_ptr<const ByteSource> servedSource(const std::string& name) {
  uint64_t id = 0;
  if (!parseId(name.c_str(), id)) return nullptr;
  ServedTables& t = tables();
  std::lock_guard<std::mutex> hold(t.sourcesLock);
  const auto found = t.sources.find(id);
  return found == t.sources.end() ? nullptr : found->second;
}

bool isServedHandle(KernelFile file) { return file >= FIRST_SERVED_HANDLE; }

KernelFile openServed(const char* fileName, int32_t flags) {
  if (flags != OPEN_READ) return -1;
  std::shared_ptr<const ByteSource> source = servedSource(fileName);
  return source ? openServedSource(std::move(source)) : -1;
}

KernelFile openServedSource(std::shared_ptr<const ByteSource> source) {
  ServedTables& t = tables();
  for (KernelFile tried = 0; tried <= INT32_MAX - FIRST_SERVED_HANDLE; ++tried) {
    const KernelFile handle = takeHandleNumber(t);
    HandleShard& shard = t.shardOf(handle);
    std::lock_guard<std::mutex> hold(shard.lock);
    if (shard.handles.count(handle) != 0) continue;
    shard.handles.emplace(handle, OpenServed{std::move(source), 0});
    return handle;
  }
  return -1;
}

int32_t closeServed(KernelFile file) {
  std::shared_ptr<const ByteSource> released;  // freed outside the lock
  HandleShard& shard = tables().shardOf(file);
  std::lock_guard<std::mutex> hold(shard.lock);
  const auto found = shard.handles.find(file);
  if (found == shard.handles.end()) return 0;
  released = std::move(found->second.source);
  shard.handles.erase(found);
  return 1;
}

int32_t readServed(KernelFile file, void* buffer, uint32_t count) {
  std::shared_ptr<const ByteSource> source;
  uint64_t position = 0;
  HandleShard& shard = tables().shardOf(file);
  {
    std::lock_guard<std::mutex> hold(shard.lock);
    const auto found = shard.handles.find(file);
    if (found == shard.handles.end()) return -1;
    source = found->second.source;
    position = found->second.position;
  }
  // The read itself runs outside the lock: a callback may take its time.
  const uint64_t size = source->size();
  const uint64_t left = position < size ? size - position : 0;
  const auto want = static_cast<size_t>(std::min<uint64_t>({count, left, INT32_MAX}));
  // As a file read: until `want` bytes came or the source ends.
  uint64_t taken = 0;
  while (taken < want) {
    const int64_t got =
        source->readAt(position + taken, static_cast<uint8_t*>(buffer) + taken, want - taken);
    if (got < 0 && taken == 0) return -1;
    if (got <= 0) break;
    taken += std::min<uint64_t>(static_cast<uint64_t>(got), want - taken);
  }
  std::lock_guard<std::mutex> hold(shard.lock);
  const auto found = shard.handles.find(file);
  if (found != shard.handles.end()) found->second.position = position + taken;
  return static_cast<int32_t>(taken);
}

int32_t seekServed(KernelFile file, int32_t offset, int32_t origin) {
  HandleShard& shard = tables().shardOf(file);
  std::lock_guard<std::mutex> hold(shard.lock);
  const auto found = shard.handles.find(file);
  if (found == shard.handles.end()) return -1;
  OpenServed& open = found->second;
  int64_t base = 0;
  switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = static_cast<int64_t>(open.position); break;
    case SEEK_FROM_END: base = static_cast<int64_t>(open.source->size()); break;
    default: return -1;
  }
  // As a file: before the start is refused, beyond the end is allowed.
  const int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  open.position = static_cast<uint64_t>(target);
  return static_cast<int32_t>(target);
}

}  // namespace imgk
