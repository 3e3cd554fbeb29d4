#include "host/capture/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host/Options.h"
#include "host/Run.h"

namespace zub {

namespace {

// The temporary files open now, for RemovePendingOutputs: a signal handler reads the names straight
// from the strings of their OutputFile, which do not change while it is in the table. A slot's temporary
// name is set last and cleared first, so a handler never sees a target without its temporary file.
struct PendingSlot {
  std::atomic<const char*> temporary{nullptr};
  std::atomic<const char*> target{nullptr};
  std::atomic<bool> taken{false};
};
PendingSlot pendingSlots[64];
static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

void RemovePendingOutputs() {
  for (PendingSlot& slot : pendingSlots) {
    const char* temporary = slot.temporary.load();
    if (!temporary) continue;
    ::unlink(temporary);
    const char* target = slot.target.load();
    struct stat st {};
    if (target && ::lstat(target, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target);
  }
}

int TrackPendingOutput(const char* temporary, const char* target) {
  for (int i = 0; i < static_cast<int>(std::size(pendingSlots)); ++i) {
    if (pendingSlots[i].taken.exchange(true)) continue;
    pendingSlots[i].target = target;
    pendingSlots[i].temporary = temporary;
    return i;
  }
  return -1;  // more files at once than the table holds: their owners alone remove them
}

void UntrackPendingOutput(int slot) {
  if (slot < 0) return;
  pendingSlots[slot].temporary = nullptr;
  pendingSlots[slot].target = nullptr;
  pendingSlots[slot].taken = false;
}

void OutputFile::Track(bool on) {
  if (!on) {
    UntrackPendingOutput(slot_);
    slot_ = -1;
    return;
  }
  slot_ = TrackPendingOutput(temporary_.c_str(), target_.c_str());
}

std::string OutputFile::Reason(const char* what, int error_number) const {
  return std::string(what) + " " + path_ + ": " + std::strerror(error_number);
}

bool OutputFile::Open(const std::string& path, std::string& error, bool removeStale) {
  Discard();
  path_ = path;
  errno_ = 0;
  closed_ = false;
  reserve_ = false;
  end_ = reserved_ = 0;
  blockBytes_ = 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = Reason("cannot write", EISDIR);
    return false;
  }
  // Through a symbolic link to the file it names: renaming over the link would replace it, and leave
  // whoever uses the file it names with the old one. What exists and is no regular file (a device, a
  // pipe, what /dev/stdout names) is written in place, and so is a file that the links do not lead to
  // by name (/proc/self/fd/N).
  target_ = FollowLinks(path);
  struct stat there {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || ::lstat(target_.c_str(), &there) != 0 || there.st_dev != st.st_dev ||
                 there.st_ino != st.st_ino)) {
    target_.clear();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) error = Reason("cannot write", errno);
    return file_ != nullptr;
  }
  std::string name;
  const int fd = MakeTemporary(target_, name, lock_, removeStale);
  if (fd < 0) {
    error = Reason("cannot write", errno);
    return false;
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    error = Reason("cannot write", errno);
    ::close(fd);
    ::unlink(name.c_str());
    ::close(lock_);
    lock_ = -1;
    return false;
  }
  temporary_ = std::move(name);
  Track(true);
  return true;
}

bool OutputFile::Fail(int error_number) {
  if (errno_ == 0) errno_ = error_number ? error_number : EIO;
  return false;
}

void OutputFile::Buffer(std::size_t bytes, bool behind) {
  if (!file_ || behind_ || blockBytes_ || bytes == 0) return;
  // The blocks go to the system whole: the stream keeps no buffer of its own (it is open but unused).
  if (std::setvbuf(file_, nullptr, _IONBF, 0) != 0) {
    Fail(errno);
    return;
  }
  blockBytes_ = bytes;
  // A file of its own (not one written in place) grows by steps taken ahead.
  reserve_ = !temporary_.empty();
  gathered_.reserve(bytes);
  if (!behind) return;
  behind_ = std::make_unique<Behind>();
  behind_->block.reserve(bytes);
  behind_->thread = std::thread([this] { WriteBehind(); });
}

void OutputFile::Reserve(std::size_t bytes) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  // The room is taken in steps ahead of the writes: ext4 then finds each block's place at once, where a
  // file growing write by write has it reserved and looked up block by block, at about twice the cost.
  // Where the file system cannot, the writes go on as before; a full disk shows in the writes themselves.
  // The steps grow with the file, from 1 MiB to 8 MiB, from its first MiB on: a short file, for which the
  // room taken and given back would cost more than it saves, takes none.
  constexpr std::uint64_t kFirst = 1 << 20;
  if (reserve_ && end_ + bytes > std::max(reserved_, kFirst)) {
    const std::uint64_t step = std::clamp<std::uint64_t>(end_, kFirst, 8 << 20);
    const std::uint64_t from = std::max(reserved_, end_), size = std::max<std::uint64_t>(step, bytes);
    if (::fallocate(::fileno(file_), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(size)) == 0) {
      reserved_ = from + size;
    } else {
      reserve_ = false;
    }
  }
#endif
  end_ += bytes;
}

bool OutputFile::Trim() {
  // What was taken ahead and not written is given back: the file holds its bytes and no more.
  if (reserved_ == 0 || std::fflush(file_) != 0) return reserved_ == 0;
  reserved_ = 0;
  struct stat st {};
  return ::fstat(::fileno(file_), &st) == 0 && ::ftruncate(::fileno(file_), st.st_size) == 0;
}

void OutputFile::WriteBehind() {
  Behind& b = *behind_;
  std::unique_lock lock(b.mutex);
  for (;;) {
    b.wake.wait(lock, [&] { return b.busy || b.quit; });
    if (!b.busy) return;
    lock.unlock();
    Reserve(b.block.size());
    const bool ok = std::fwrite(b.block.data(), 1, b.block.size(), file_) == b.block.size();
    const int error = ok ? 0 : errno ? errno : EIO;
    b.block.clear();
    lock.lock();
    if (!ok && b.error == 0) b.error = error;
    b.busy = false;
    b.done.notify_one();
  }
}

void OutputFile::Settle() {
  if (!behind_) return;
  Behind& b = *behind_;
  std::unique_lock lock(b.mutex);
  b.done.wait(lock, [&] { return !b.busy; });
  if (b.error) Fail(b.error);
}

void OutputFile::Drain() {
  Settle();
  if (!gathered_.empty() && !errno_) Reserve(gathered_.size());
  if (!gathered_.empty() && !errno_ && std::fwrite(gathered_.data(), 1, gathered_.size(), file_) != gathered_.size())
    Fail(errno);
  gathered_.clear();
}

void OutputFile::StopBehind() {
  if (!behind_) return;
  {
    const std::lock_guard lock(behind_->mutex);
    behind_->quit = true;
  }
  behind_->wake.notify_one();
  behind_->thread.join();
  behind_.reset();
  gathered_.clear();
}

bool OutputFile::Write(const void* data, std::size_t bytes) {
  if (!file_ || errno_) return false;
  if (!blockBytes_) {
    if (bytes && std::fwrite(data, 1, bytes, file_) != bytes) return Fail(errno);
    return true;
  }
  const char* from = static_cast<const char*>(data);
  while (bytes > 0) {
    const std::size_t take = std::min(bytes, blockBytes_ - gathered_.size());
    gathered_.insert(gathered_.end(), from, from + take);
    from += take;
    bytes -= take;
    if (gathered_.size() < blockBytes_) break;
    if (!behind_) {
      Drain();  // a full block, written here
      if (errno_) return false;
      continue;
    }
    // A full block: to the writing thread, once it has done with the one before.
    Settle();
    if (errno_) return false;
    {
      const std::lock_guard lock(behind_->mutex);
      behind_->block.swap(gathered_);
      behind_->busy = true;
    }
    behind_->wake.notify_one();
  }
  return true;
}

bool OutputFile::Overwrite(std::uint64_t at, const void* data, std::size_t bytes) {
  if (!file_ || errno_) return false;
  Drain();
  if (errno_) return false;
  const long end = std::ftell(file_);
  if (end < 0 || std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) {
    std::clearerr(file_);
    return false;
  }
  const bool ok = std::fwrite(data, 1, bytes, file_) == bytes;
  if (!ok) Fail(errno);
  return std::fseek(file_, end, SEEK_SET) == 0 && ok;
}

bool OutputFile::Close(std::string& error) {
  if (!file_) {
    if (!errno_ && !closed_) errno_ = EBADF;
  } else {
    // A full disk often shows only here: the last buffered bytes go out in fflush, and on some file
    // systems only close reports a failed write.
    Drain();
    StopBehind();
    if (!errno_ && !Trim()) Fail(errno);
    if (!errno_ && std::fflush(file_) != 0) Fail(errno);
    if (!errno_ && std::ferror(file_)) Fail(EIO);
    const int closed = std::fclose(file_);
    file_ = nullptr;
    closed_ = true;
    if (!errno_ && closed != 0) Fail(errno);
  }
  if (errno_) {
    error = Reason("cannot write", errno_);
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (!Close(error)) return false;
  // Out of the table before the rename: a signal now may leave the temporary file, never remove the
  // finished one.
  Track(false);
  // An older file under the name goes first: a file system may otherwise send the whole of the new one
  // on its way to the disk as it replaces the old, on the writer's time (ext4 does, for milliseconds).
  // The name is then empty for that moment, never incomplete.
  struct stat st {};
  if (!temporary_.empty() && ::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target_.c_str());
  if (!temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = Reason("cannot write", errno);
    Discard();
    return false;
  }
  temporary_.clear();
  ::close(lock_);
  lock_ = -1;
  return true;
}

void OutputFile::Discard() {
  StopBehind();
  gathered_.clear();
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  Track(false);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    // The run was asked to replace this file; what is there now is an older run's.
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target_.c_str());
    temporary_.clear();
  }
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

namespace {

// The name and the open file are one file still: nobody removed or replaced it in between.
bool SameFile(int fd, const std::string& name) {
  struct stat byFd {
  }, byName{};
  return ::fstat(fd, &byFd) == 0 && ::lstat(name.c_str(), &byName) == 0 && byFd.st_dev == byName.st_dev &&
         byFd.st_ino == byName.st_ino;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  constexpr std::size_t kTail = 11;  // ".tmp-XXXXXX"
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() >= std::max(prefix.size() + 6, kTail) && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - kTail, 5, ".tmp-") == 0)
      found.push_back((slash == std::string::npos ? "" : folder) + name);
  }
  ::closedir(dir);
  for (const std::string& name : found) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Free: its writer is gone. Held: a run that is writing the same target now, whose file stays.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, name) &&
        ::unlink(name.c_str()) == 0)
      Message("removed " + name + ", left by a run that was killed");
    ::close(fd);
  }
}

int MakeTemporary(const std::string& target, std::string& name, int& lock, bool removeStale) {
  if (removeStale) RemoveStaleTemporaries(target + ".tmp-");
  for (;;) {
    name = target + ".tmp-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    // mkstemp makes the file private; the finished file gets the permissions any new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // The lock is the open file's, kept by a second descriptor whatever becomes of the first.
    lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
      const int e = errno;
      ::close(fd);
      if (lock >= 0) ::close(lock);
      lock = -1;
      ::unlink(name.c_str());
      errno = e;
      return -1;
    }
    // Another run's clean-up may have taken it for a stale one between its making and its lock.
    if (SameFile(fd, name)) return fd;
    ::close(fd);
    ::close(lock);
    lock = -1;
  }
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
  OutputFile file;
  if (!file.Open(path, error)) return false;
  file.Write(bytes.data(), bytes.size());
  return file.Commit(error);
}

}  // namespace zub
