// A file a front end writes: it appears under its name only once it is complete. The bytes go to a
// temporary file beside the target, and Commit flushes, closes and renames it, every step checked (an
// older file of the same name is removed just before the rename rather than replaced by it, which on
// ext4 would send the new file to the disk there and then); a failed or abandoned file is removed
// together with an older file of the same name, so nothing under the target name looks like the result
// of this run unless it is. A symbolic link is followed to the file it names, which is then written as
// any other (the link stays). A target that exists and is no regular file (a terminal, a pipe,
// /dev/full, what /dev/stdout names) is written in place.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zub {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // On failure `error` says which file and why ("cannot write PATH: reason"). `removeStale`: a killed
  // run's temporary files of this target are removed first (RemoveStaleTemporaries).
  bool Open(const std::string& path, std::string& error, bool removeStale = true);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes gather in blocks of this size: for a stream of many small writes, each of which would
  // otherwise be a system call of its own. With `behind`, a thread of the file's own hands each full
  // block to the system while the writer goes on (where a core is idle for it, the writer has better
  // things to do); without, the writer does, which costs less in all. Right after Open. A failed block
  // shows in a Write after it, and in Close. A file of its own (not one written in place) takes its
  // room on the disk in steps ahead of the blocks and gives back in Close what it did not use.
  void Buffer(std::size_t bytes, bool behind = true);
  // False once any write has failed; the reason comes out of Commit.
  bool Write(const void* data, std::size_t bytes);
  // Rewrites bytes already written (a header whose sizes are known at the end). False where the file
  // cannot seek (a pipe): the bytes written first stay.
  bool Overwrite(std::uint64_t at, const void* data, std::size_t bytes);
  // Flushes and closes, every step checked; the file stays under its temporary name until Commit.
  bool Close(std::string& error);
  // Close (unless done), then the rename.
  bool Commit(std::string& error);
  void Discard();
  const std::string& Path() const { return path_; }

 private:
  bool Fail(int error_number);
  std::string Reason(const char* what, int error_number) const;

  void Track(bool on);
  // The writing thread: it takes one block at a time.
  struct Behind {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake, done;
    std::vector<char> block;
    bool busy = false, quit = false;
    int error = 0;
  };
  void WriteBehind();
  // Waits for the block being written and takes its failure; then the file is this thread's again.
  void Settle();
  // Settle, and the bytes gathered written here.
  void Drain();
  void StopBehind();
  // Before `bytes` more are written at the end: room for them, taken ahead in steps (Buffer's files).
  void Reserve(std::size_t bytes);
  // Gives back the room taken and not written; false with errno where that fails.
  bool Trim();

  std::FILE* file_ = nullptr;
  std::unique_ptr<Behind> behind_;
  std::vector<char> gathered_;  // not handed to the writing thread yet
  std::size_t blockBytes_ = 0;
  int slot_ = -1;                 // in the table of pending outputs, or -1
  std::string path_, temporary_;  // temporary_ empty: written in place
  std::string target_;            // path_ with its links followed: what the temporary file becomes
  int errno_ = 0;                 // the first failed write's
  int lock_ = -1;                 // holds the temporary file's lock until it is renamed or removed
  bool closed_ = false;
  bool reserve_ = false;
  std::uint64_t end_ = 0, reserved_ = 0;  // bytes written through Reserve, and room taken
};

// Removes what the OutputFiles open now have under temporary names, and the older files they were to
// replace: for a process that is about to end on a signal without its destructors. Async-signal-safe
// (unlink and lstat on names prepared beforehand).
void RemovePendingOutputs();

// A temporary file that a writer of its own (the video's muxer) made beside its target, put in the same
// table: the strings must stay as they are until UntrackPendingOutput. Returns the slot, or -1.
int TrackPendingOutput(const char* temporary, const char* target);
void UntrackPendingOutput(int slot);

// A new temporary file TARGET.tmp-XXXXXX beside `target`, open for writing (the descriptor returned;
// -1 with errno), with the permissions any new file gets, and locked for as long as `lock` (a second
// descriptor) stays open: close it after the rename or the removal. Temporary files of the same target
// that a killed run left are removed first (unless `removeStale` is false).
int MakeTemporary(const std::string& target, std::string& name, int& lock, bool removeStale = true);
// Removes the temporary files whose names begin with `path`'s last part, in its folder ("out/frame-"),
// that a killed run left: those whose lock is free; each is said on standard error. One whose lock a
// running process holds stays.
void RemoveStaleTemporaries(const std::string& path);

// One whole file at once (a text screen, a summary, a timeline) through an OutputFile.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace zub
