// zubplay --render: each module of the list to its WAV file, as long as it would play. One at a time in
// this process, or with -j a module to a child process, N at once, the longest first, with one progress
// line for the batch; where cores come free at the end, the last jobs take their audio workers.
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/ZubPlayCommand.h"
#include "host/capture/Headless.h"
#include "host/capture/OutputFile.h"
#include "host/capture/Wav.h"
#include "host/terminal/Terminal.h"
#include "host/terminal/ZubPlayText.h"
#include "machine/Binding.h"
#include "zubplay/ZubPlay.h"

namespace zubplay {
namespace {

// What a job in a process of its own and its parent share while it renders (mapped before the fork): how
// far the job has come, and the parent's word that a core is free for the job's audio worker.
struct RenderSlot {
  std::atomic<std::uint32_t> doneMs{0}, totalMs{0};  // as the progress line shows them
  std::atomic<std::uint32_t> playedMs{0};            // the virtual time rendered, which never goes back
  std::atomic<std::uint32_t> asks{0};                // the parent's: a core is free (each time it sees one)
  std::atomic<std::uint32_t> answered{0};            // the job's: the asks it has looked at
  std::atomic<std::uint32_t> worker{0};              // the job's: 1 once its worker runs
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "shared between processes");

// The headless run's audio, gathered as it is made; `progress` is told how far it has come.
class RenderHost final : public zub::HostLink {
 public:
  using Progress = std::function<void(std::uint32_t doneMs, std::uint32_t totalMs)>;
  RenderHost(zub::Machine& machine, const Progress& progress, zub::WavWriter& wav, RenderSlot* slot)
      : machine_(machine), progress_(progress), wav_(wav), slot_(slot) {}
  void Pace(zub::Time) override {
    Drain();
    // Ctrl+C ends the module through the program's exit chain; its unfinished file is thrown away.
    if (zub::BreakSignals::Raised() && !breakSent_) {
      breakSent_ = true;
      machine_.RequestBreak();
    }
    if ((!progress_ && !slot_) || ++frames_ % 35 != 0) return;
    const std::uint32_t done = ZubPlayStatus.elapsedMs;
    const std::uint32_t total = ZubPlaySettings.playMs ? ZubPlaySettings.playMs : ZubPlayStatus.totalMs;
    if (progress_) progress_(done, total);
    if (!slot_) return;
    slot_->doneMs.store(done, std::memory_order_relaxed);
    slot_->totalMs.store(total, std::memory_order_relaxed);
    slot_->playedMs.store(static_cast<std::uint32_t>(machine_.Now() / zub::kNsPerMs), std::memory_order_relaxed);
    TakeWorker();
  }
  // Where the parent has seen a core free since the last look: the audio's filters go to a thread of
  // their own from now on, if a core is idle for it still (the mixer's own test). The same bits either way.
  void TakeWorker() {
    if (!slot_) return;
    const std::uint32_t asks = slot_->asks.load(std::memory_order_acquire);
    if (asks == slot_->answered.load(std::memory_order_relaxed)) return;
    machine_.Audio().StartWorker();
    if (machine_.Audio().HasWorker()) slot_->worker.store(1, std::memory_order_release);
    slot_->answered.store(asks, std::memory_order_release);
  }
  void Diagnostic(std::string_view line) override { zub::Message(line); }
  // The audio goes to the file as it is made; a failed write stays in the file until its Commit.
  void Drain() {
    audio_.clear();
    machine_.Audio().Drain(audio_);
    const std::size_t before = leadIn_.Before(audio_.size());
    wav_.Write(audio_.data() + before, audio_.size() - before);
  }

 private:
  zub::Machine& machine_;
  const Progress& progress_;
  zub::WavWriter& wav_;
  RenderSlot* slot_;
  bool breakSent_ = false;
  std::uint64_t frames_ = 0;
  std::vector<std::int16_t> audio_;
  zub::AudioLeadIn leadIn_{MusicStart, static_cast<int>(zub::kAudioRateHz)};
};

struct RenderJob {
  std::string file, target;
};

enum RenderOutcome : int { RenderDone, RenderModuleFailed, RenderOutputFailed, RenderBroken };

// The WAV files' names, fixed before any work: NAME.wav beside the module or in --out. Two modules of one
// name (from two folders into one --out, or one given twice) are kept apart as NAME-2.wav, NAME-3.wav, in
// the list's order; a module whose rendering would replace itself (a module named .wav) or another
// module of the list is refused.
std::vector<RenderJob> RenderJobs(const Command& c, std::vector<std::string>& refused) {
  namespace fs = std::filesystem;
  // The file a name leads to, as far as it can be told (the name itself where it cannot).
  const auto canonical = [](const fs::path& name) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(name, ec);
    return ec ? fs::absolute(name, ec).lexically_normal().string() : p.string();
  };
  std::set<std::string> inputs, taken;
  for (const std::string& file : c.options.positional) inputs.insert(canonical(file));
  std::vector<RenderJob> jobs;
  for (const std::string& file : c.options.positional) {
    const fs::path in(file);
    const fs::path dir = c.outDir.empty() ? in.parent_path() : fs::path(c.outDir);
    std::string target = (dir / in.stem()).string() + ".wav";
    for (int n = 2; taken.count(canonical(target)); ++n)
      target = (dir / in.stem()).string() + "-" + std::to_string(n) + ".wav";
    if (inputs.count(canonical(target))) {
      refused.push_back(file + ": its rendering " + target + " would replace " +
                        (canonical(target) == canonical(file) ? "the module itself" : "a module of the list"));
      continue;
    }
    taken.insert(canonical(target));
    jobs.push_back({file, target});
  }
  return jobs;
}

// One module into its WAV file, in this process; the module's own failure or the output's is told on
// standard error.
// Without a `slot` (one job at a time) everything runs on the machine's thread (ZUB_AUDIO_WORKER=1: the
// audio's filters on a thread of their own beside it); with one (a job of a batch) on the machine's
// thread, until the parent sees a core free for the filters (where fewer jobs are left than cores).
// `closing` is told when all that is left is to close the file.
RenderOutcome RenderOne(const Command& c, const RenderJob& job, const RenderHost::Progress& progress,
                        std::uint32_t& playedMs, RenderSlot* slot = nullptr,
                        const std::function<void()>& closing = {}) {
  std::string error;
  auto machine = MachineFor(c, job.file, error);
  if (!machine) {
    FileMessage(job.file, error);
    return RenderModuleFailed;
  }
  // The machine's thread does it all: the helpers (the audio's filters, the WAV's blocks on threads of
  // their own) cost a quarter to a half more CPU time for up to a fifth less wall time, unless ZUB_AUDIO_WORKER=1
  // asks for them. A job of a batch writes its blocks itself, and takes the filters' worker once its
  // parent sees a core free.
  const bool helpers = !slot && zub::AudioMixer::WorkerForced().value_or(false);
  zub::WavWriter wav;
  if (!wav.Open(job.target, static_cast<int>(zub::kAudioRateHz), error, helpers)) {
    Message(error);
    return RenderOutputFailed;
  }
  RenderHost host(*machine, progress, wav, slot);
  machine->SetHost(&host);
  BindMachine(machine.get());
  // Nobody listens while it renders: no meters are kept;
  // the song's length is worked out only for a progress line that has no time to count to.
  ZubPlaySettings.meters = 0;
  ZubPlaySettings.screen = 0;
  ZubPlaySettings.songClock = progress && ZubPlaySettings.playMs == 0;
  if (slot)
    host.TakeWorker();
  else if (helpers)
    machine->Audio().StartWorker(true);
  const zub::RunResult result = machine->Run(ZubPlayMain);
  machine->Audio().RenderUntil(machine->Now());
  machine->Audio().Finish();
  host.Drain();
  machine->SetHost(nullptr);
  if (closing) closing();
  if (result.exitCode == kExitBreak) return RenderBroken;
  if (const std::string why = RunFailure(result); !why.empty()) {
    FileMessage(job.file, why);
    return RenderModuleFailed;
  }
  if (!wav.Commit(error)) {
    Message(error);
    return RenderOutputFailed;
  }
  playedMs = static_cast<std::uint32_t>(ZubPlayResult.playedMs);
  return RenderDone;
}

void TellRendered(const RenderJob& job, std::uint32_t playedMs) {
  std::printf("%s -> %s  %s\n", job.file.c_str(), job.target.c_str(), zub::ClockText(playedMs).c_str());
  std::fflush(stdout);
}

// The progress line, redrawn in place one column short of the terminal's width (a line that fills it
// would wrap on some terminals and redraw below).
void ShowProgress(const std::string& head, const std::string& tail) {
  const std::size_t columns = zub::TerminalColumns();
  std::printf("\r%s\x1b[K", zub::FitLine(head, tail, columns > 1 ? columns - 1 : 1).c_str());
  std::fflush(stdout);
}

unsigned Percent(std::uint64_t done, std::uint64_t total) {
  return total ? static_cast<unsigned>(std::min<std::uint64_t>(100, done * 100 / total)) : 0;
}

// The progress line is drawn at most this often (a module renders hundreds of times faster than it
// plays: more would only keep the terminal busy), and again after each module's line.
constexpr auto kRedraw = std::chrono::milliseconds(100);

// The jobs one after another in this process; fills the outcomes.
void RenderInTurn(const Command& c, const std::vector<RenderJob>& jobs, bool progress,
                  std::vector<RenderOutcome>& outcomes) {
  for (const RenderJob& job : jobs) {
    auto drawn = std::chrono::steady_clock::time_point{};
    const RenderHost::Progress show = [&](std::uint32_t done, std::uint32_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (drawn != std::chrono::steady_clock::time_point{} && now - drawn < kRedraw) return;
      drawn = now;
      ShowProgress("rendering " + job.file, "  " + zub::ClockText(done) + "/" + zub::ClockText(total) + "  " +
                                                std::to_string(Percent(done, total)) + "%");
    };
    std::uint32_t playedMs = 0;
    const RenderOutcome outcome = RenderOne(c, job, progress ? show : RenderHost::Progress{}, playedMs);
    if (progress) std::printf("\r\x1b[K");
    outcomes.push_back(outcome);
    if (outcome == RenderBroken) return;
    if (outcome == RenderDone) TellRendered(job, playedMs);
  }
}

// The work of rendering a module, in virtual milliseconds, known before it plays: --seconds, or else
// the song clock's pass (each sub-song's, with its loops) as --info works it out. For starting the
// longest first, so that the last jobs of a batch are short ones; 0 for a file that does not play.
double RenderWork(const Command& c, const RenderJob& job) {
  const ZubPlaySettingsType& s = c.settings;
  const bool all = s.subsong == kZubPlayAllSubsongs;
  if (s.playMs && !all) return s.playMs;
  // A pipe is read once, by the job itself.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(job.file, ec)) return 0;
  std::string error;
  auto machine = MachineFor(c, job.file, error);
  if (!machine) return 0;
  ZubPlaySettings.infoOnly = 1;
  BindMachine(machine.get());
  const zub::RunResult result = machine->Run(ZubPlayMain);
  BindMachine(nullptr);
  if (!RunFailure(result).empty()) return 0;
  const auto pass = [&](const ZubPlaySubsong& sub) {
    if (s.playMs) return static_cast<double>(s.playMs);
    if (s.repeat == kZubPlayRepeatForever) return std::numeric_limits<double>::infinity();
    return static_cast<double>(sub.passMs) * (s.repeat + 1);
  };
  double work = 0;
  for (std::uint16_t k = 0; k < ZubPlayInfo.subsongCount; ++k)
    if (all || k + 1 == std::max<std::uint16_t>(s.subsong, 1)) work += pass(ZubPlayInfo.subsongs[k]);
  return work;
}

// A job in a process of its own: its outcome comes through the pipe, its progress through its slot.
struct RenderChild {
  pid_t pid = -1;
  int pipe = -1;
  std::size_t job = 0;
  RenderSlot* slot = nullptr;
  std::string pending;                            // a line read in part
  bool told = false;                              // its outcome line came
  std::chrono::steady_clock::time_point asked{};  // when it was last told of a free core
  bool closing = false;  // it has rendered and closes its file: its core is free for the next job
};

// Runs in the child: the job, a line on `out` once only the file's closing is left (its flush, the rename,
// the process's end: the parent starts the next job meanwhile), then its outcome as a line, then the
// process ends.
[[noreturn]] void RenderChildMain(const Command& c, const RenderJob& job, int out, bool progress, RenderSlot* slot) {
  const auto say = [out](const std::string& line) {
    for (std::size_t at = 0; at < line.size();) {
      const ssize_t n = write(out, line.data() + at, line.size() - at);
      if (n <= 0 && errno != EINTR) return;
      if (n > 0) at += static_cast<std::size_t>(n);
    }
  };
  // The progress line's figures go through the slot: the song is timed only where the line is drawn.
  const RenderHost::Progress shown = [](std::uint32_t, std::uint32_t) {};
  std::uint32_t playedMs = 0;
  const RenderOutcome outcome =
      RenderOne(c, job, progress ? shown : RenderHost::Progress{}, playedMs, slot, [&] { say("C\n"); });
  say("R " + std::to_string(outcome) + " " + std::to_string(playedMs) + "\n");
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

// What a child has written: that it closes its file, its outcome with the line for its module. False
// once the child has closed its end (it has ended).
bool ReadChild(RenderChild& child, const std::vector<RenderJob>& jobs, bool progress,
               std::vector<RenderOutcome>& outcomes) {
  char buffer[512];
  const ssize_t n = read(child.pipe, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  child.pending.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; (end = child.pending.find('\n')) != std::string::npos;) {
    const std::string line = child.pending.substr(0, end);
    child.pending.erase(0, end + 1);
    if (line == "C") child.closing = true;
    unsigned long a = 0, b = 0;
    if (line.size() < 2 || line[0] != 'R' || std::sscanf(line.c_str() + 2, "%lu %lu", &a, &b) != 2) continue;
    child.told = true;
    outcomes[child.job] = static_cast<RenderOutcome>(a);
    if (outcomes[child.job] == RenderDone) {
      if (progress) std::printf("\r\x1b[K");
      TellRendered(jobs[child.job], static_cast<std::uint32_t>(b));
    }
  }
  return true;
}

// `count` items of T (made from `args`), in memory that the processes forked after it share with this
// one; none where the memory could not be had. For the atomics in it, which need no destructor.
template <class T>
class SharedArray {
 public:
  template <class... Args>
  SharedArray(std::size_t count, const Args&... args) : count_(count) {
    void* p = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    items_ = static_cast<T*>(p);
    for (std::size_t k = 0; k < count; ++k) new (&items_[k]) T(args...);
  }
  ~SharedArray() {
    if (items_) munmap(items_, count_ * sizeof(T));
  }
  SharedArray(const SharedArray&) = delete;
  SharedArray& operator=(const SharedArray&) = delete;
  T* Data() const { return items_; }

 private:
  std::size_t count_;
  T* items_ = nullptr;
};

// The slots of the jobs at once, in memory the children share with this process.
class RenderSlots {
 public:
  explicit RenderSlots(std::size_t count) : slots_(count) {
    if (!slots_.Data()) return;
    for (std::size_t k = count; k-- > 0;) free_.push_back(&slots_.Data()[k]);
  }
  // A slot as new, or none where the memory could not be had (the jobs then go without a worker, and
  // the progress line without figures).
  RenderSlot* Take() {
    if (free_.empty()) return nullptr;
    RenderSlot* slot = free_.back();
    free_.pop_back();
    for (auto* field : {&slot->doneMs, &slot->totalMs, &slot->playedMs, &slot->asks, &slot->answered, &slot->worker})
      field->store(0, std::memory_order_relaxed);
    return slot;
  }
  void Give(RenderSlot* slot) {
    if (slot) free_.push_back(slot);
  }

 private:
  SharedArray<RenderSlot> slots_;
  std::vector<RenderSlot*> free_;
};

// Each job's work (RenderWork), found out by a process of its own while the first jobs render: the song
// clocks run on a core of their own, and the memory this process forks the jobs from stays as it was (a
// machine built here would leave its pages for every job to copy). In memory the two share, one job's
// figure at a time.
class RenderEstimates {
 public:
  RenderEstimates(const Command& c, const std::vector<RenderJob>& jobs, bool needed)
      : figures_(jobs.size(), kUnknown), ms_(figures_.Data()) {
    if (!ms_ || !needed) return;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ != 0) return;
    setpgid(0, 0);  // out of the terminal's group: Ctrl+C is the parent's to pass on
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      if (ms_[j].load(std::memory_order_relaxed) != kUnknown) continue;  // started before it was known
      const double work = RenderWork(c, jobs[j]);
      std::uint32_t unknown = kUnknown;
      ms_[j].compare_exchange_strong(unknown, static_cast<std::uint32_t>(std::min<double>(work, kLongest)));
    }
    _exit(0);
  }
  ~RenderEstimates() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  RenderEstimates(const RenderEstimates&) = delete;
  RenderEstimates& operator=(const RenderEstimates&) = delete;
  // Job j's work in virtual milliseconds, or -1 while it is not known.
  double Work(std::size_t j) const {
    const std::uint32_t ms = ms_ ? ms_[j].load(std::memory_order_acquire) : kUnknown;
    return ms >= kTaken ? -1 : ms;
  }
  // Job j starts now: its work is no longer worth finding out.
  void Taken(std::size_t j) {
    std::uint32_t unknown = kUnknown;
    if (ms_) ms_[j].compare_exchange_strong(unknown, kTaken);
  }

 private:
  using Figure = std::atomic<std::uint32_t>;
  static constexpr std::uint32_t kUnknown = ~std::uint32_t{0}, kTaken = kUnknown - 1, kLongest = kUnknown - 2;
  SharedArray<Figure> figures_;
  Figure* const ms_;
  pid_t pid_ = -1;
};

// How long a child told of a free core and not taking it (the mixer found none idle: another program's
// threads) waits before it is told again.
constexpr auto kAskAgain = std::chrono::milliseconds(20);

// Where cores are free (fewer jobs than the cores `cores`, or the batch's last jobs), the children with
// the most work left are told of them, one core each, for their audio worker.
// Returns whether some were told just now or lately, to be told again soon if they turn it down.
bool OfferCores(std::vector<RenderChild>& running, const RenderEstimates& work, unsigned cores) {
  const auto now = std::chrono::steady_clock::now();
  std::size_t busy = 0;
  bool again = false;
  std::vector<std::pair<double, RenderChild*>> offer;
  for (RenderChild& child : running) {
    if (child.closing) continue;
    ++busy;
    RenderSlot* s = child.slot;
    if (!s) continue;
    if (s->worker.load(std::memory_order_acquire) ||
        s->answered.load(std::memory_order_acquire) != s->asks.load(std::memory_order_relaxed)) {
      ++busy;  // its worker's core, or one it has been told of and not yet looked at
    } else if (child.asked == std::chrono::steady_clock::time_point{} || now - child.asked >= kAskAgain) {
      offer.push_back({work.Work(child.job) - s->playedMs.load(std::memory_order_relaxed), &child});
    } else {
      again = true;
    }
  }
  if (busy >= cores || offer.empty()) return again;
  const std::size_t count = std::min<std::size_t>(cores - busy, offer.size());
  std::partial_sort(offer.begin(), offer.begin() + static_cast<std::ptrdiff_t>(count), offer.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t k = 0; k < count; ++k) {
    offer[k].second->slot->asks.fetch_add(1, std::memory_order_release);
    offer[k].second->asked = now;
  }
  return again || count > 0;
}

// Up to `jobCount` jobs at once on `cores` cores, each in a child process (the player is one machine's
// program: one to a process), the longest first; one progress line for the batch, and a line for each
// module as it is done.
void RenderAtOnce(const Command& c, const std::vector<RenderJob>& jobs, unsigned jobCount, unsigned cores,
                  bool progress, std::vector<RenderOutcome>& outcomes) {
  outcomes.assign(jobs.size(), RenderBroken);
  // Each job's work, where the order matters (more jobs than at once, and --seconds does not make them
  // all alike).
  const bool timed = c.settings.playMs && c.settings.subsong != kZubPlayAllSubsongs;
  RenderEstimates work(c, jobs, !timed && jobs.size() > jobCount);
  std::vector<std::size_t> waiting(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) waiting[j] = j;
  // The next job: the most work of those known, the first in the list where none is.
  const auto take = [&] {
    auto best = waiting.begin();
    double most = -1;
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
      if (const double w = work.Work(*it); w > most) best = it, most = w;
    const std::size_t j = *best;
    waiting.erase(best);
    work.Taken(j);
    return j;
  };
  // The jobs rendering, and those closing their files besides.
  RenderSlots slots(2 * jobCount);
  std::vector<RenderChild> running;
  const auto rendering = [&] {
    return static_cast<std::size_t>(
        std::count_if(running.begin(), running.end(), [](const RenderChild& child) { return !child.closing; }));
  };
  std::size_t finished = 0;
  bool broken = false;
  const auto start = [&](std::size_t j) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) return false;
    RenderSlot* slot = slots.Take();
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      slots.Give(slot);
      return false;
    }
    if (pid == 0) {
      // A group of its own: Ctrl+C reaches the parent alone, which passes it on once.
      setpgid(0, 0);
      close(fds[0]);
      for (const RenderChild& other : running) close(other.pipe);
      RenderChildMain(c, jobs[j], fds[1], progress, slot);
    }
    close(fds[1]);
    running.push_back({pid, fds[0], j, slot, {}, false, {}});
    return true;
  };
  auto drawn = std::chrono::steady_clock::time_point{};
  bool redraw = true;
  while (!waiting.empty() || !running.empty()) {
    if (zub::BreakSignals::Raised() && !broken) {
      broken = true;
      for (const RenderChild& child : running) kill(child.pid, SIGINT);
    }
    while (!broken && !waiting.empty() && rendering() < jobCount && running.size() < 2 * jobCount) {
      const std::size_t j = take();
      if (!start(j)) {
        // No process to spare: this one here, as -j 1 would.
        std::uint32_t playedMs = 0;
        outcomes[j] = RenderOne(c, jobs[j], {}, playedMs);
        if (outcomes[j] == RenderDone) TellRendered(jobs[j], playedMs);
        ++finished;
        redraw = true;
      }
    }
    if (broken && running.empty()) break;
    const bool askAgain = !broken && OfferCores(running, work, cores);
    std::vector<pollfd> fds;
    for (const RenderChild& child : running) fds.push_back({child.pipe, POLLIN, 0});
    if (poll(fds.data(), fds.size(), askAgain ? static_cast<int>(kAskAgain.count()) : 100) < 0 && errno != EINTR) break;
    for (std::size_t k = running.size(); k-- > 0;) {
      RenderChild& child = running[k];
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool told = child.told;
      if (ReadChild(child, jobs, progress, outcomes)) {
        redraw = redraw || child.told != told;
        continue;
      }
      // The child has ended. Without its outcome line it died: broken off by the signal it was sent, or
      // else a fault in the module's process, told as the module's failure.
      close(child.pipe);
      int status = 0;
      while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!child.told && !broken) {
        FileMessage(jobs[child.job].file, WIFSIGNALED(status)
                                              ? "its rendering ended by signal " + std::to_string(WTERMSIG(status))
                                              : "its rendering ended without a result");
        outcomes[child.job] = RenderModuleFailed;
        redraw = true;
      }
      ++finished;
      slots.Give(child.slot);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
    }
    const auto now = std::chrono::steady_clock::now();
    if (progress && !running.empty() && (redraw || now - drawn >= kRedraw)) {
      std::uint64_t done = 0, total = 0;
      for (const RenderChild& child : running) {
        if (!child.slot) continue;
        done += child.slot->doneMs.load(std::memory_order_relaxed);
        total += child.slot->totalMs.load(std::memory_order_relaxed);
      }
      ShowProgress("rendering " + std::to_string(finished) + "/" + std::to_string(jobs.size()) + " done, " +
                       std::to_string(rendering()) + " at once: " + jobs[running.front().job].file,
                   "  " + std::to_string(Percent(done, total)) + "%");
      drawn = now;
      redraw = false;
    }
  }
  if (progress) std::printf("\r\x1b[K");
}

// The cores this process may run on.
unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace

int Render(const Command& c) {
  zub::BreakSignals signals;
  const bool progress = zub::RedrawsLines(STDOUT_FILENO);
  std::vector<std::string> refused;
  const std::vector<RenderJob> jobs = RenderJobs(c, refused);
  for (const std::string& why : refused) Message(why);
  if (!c.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(c.outDir, ec);
    if (ec) {
      Message("cannot make " + c.outDir + ": " + ec.message());
      return zub::kExitStatusOutputFailed;
    }
  }
  const unsigned jobCount = c.jobs ? c.jobs : UsableCores();
  std::vector<RenderOutcome> outcomes;
  if (jobCount <= 1 || jobs.size() <= 1)
    RenderInTurn(c, jobs, progress, outcomes);
  else
    RenderAtOnce(c, jobs, std::min<unsigned>(jobCount, static_cast<unsigned>(jobs.size())), UsableCores(), progress,
                 outcomes);
  const auto any = [&](RenderOutcome o) { return std::find(outcomes.begin(), outcomes.end(), o) != outcomes.end(); };
  if (any(RenderBroken) || zub::BreakSignals::Raised()) return kExitBreak;
  if (any(RenderOutputFailed)) return zub::kExitStatusOutputFailed;
  return any(RenderModuleFailed) || !refused.empty() || c.listProblems ? 1 : 0;
}

}  // namespace zubplay
