// The ISA port space: one device per port, a port without a device reads 0xFF and ignores writes.
// The bus can keep a trace of every access for tests and diagnostics.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/Time.h"
#include "machine/ZeroBlock.h"

namespace zub {

// One OUT of a sequence of them.
struct PortWrite {
  std::uint16_t port;
  std::uint8_t value;
};
// One OUT of a sequence that holds 16-bit OUTs too: a byte, or with `word` a 16-bit OUT.
struct PortWrite16 {
  std::uint16_t port;
  std::uint16_t value;
  bool word = false;
};

// A write buffer as a program waits for it: reads of its port give `busy` until `readyAt` and `ready`
// from then on, until the next byte; a byte written from `listensFrom` on is taken and fills the buffer
// for `fillNs` (never to before `listensFrom`); a byte written before that is lost.
struct WriteBuffer {
  Time readyAt = kNever;  // kNever: not without some other write first
  Time listensFrom = kNever;
  Time fillNs = 0;
  std::uint8_t busy = 0xFF;
  std::uint8_t ready = 0x7F;
  // When the buffer is ready again after a byte taken at `t`.
  Time ReadyAfter(Time t) const { return t + fillNs > listensFrom ? t + fillNs : listensFrom; }
};

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t Read(std::uint16_t port, Time now) = 0;
  virtual void Write(std::uint16_t port, std::uint8_t value, Time now) = 0;
  // A 16-bit OUT: by default the low byte to port, the high byte to port + 1, as the ISA bus splits it.
  virtual void WriteWord(std::uint16_t port, std::uint16_t value, Time now) {
    Write(port, static_cast<std::uint8_t>(value), now);
    Write(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8), now);
  }
  // `count` writes of `values` to `port`, the first at `first` and each next one a bus cycle later.
  virtual void WriteBlock(std::uint16_t port, const std::uint8_t* values, std::size_t count, Time first) {
    for (std::size_t i = 0; i < count; ++i) Write(port, values[i], first + static_cast<Time>(i) * kBusCycleNs);
  }
  // The writes in order, each to the port it names on this device, the first at `first` and each next
  // one a bus cycle later.
  virtual void WriteSequence(const PortWrite* writes, std::size_t count, Time first) {
    for (std::size_t i = 0; i < count; ++i)
      Write(writes[i].port, writes[i].value, first + static_cast<Time>(i) * kBusCycleNs);
  }
  virtual void WriteSequence(const PortWrite16* writes, std::size_t count, Time first) {
    for (std::size_t i = 0; i < count; ++i) {
      const PortWrite16& w = writes[i];
      const Time now = first + static_cast<Time>(i) * kBusCycleNs;
      if (w.word) {
        WriteWord(w.port, w.value, now);
      } else {
        Write(w.port, static_cast<std::uint8_t>(w.value), now);
      }
    }
  }
  // How long reads of `port` keep returning what a read at `now` returns in the bits of `mask`, with no
  // side effect, as long as nothing is written: the first time after `now` at which those bits may
  // differ. A device that cannot tell answers `now`, and is read one read at a time.
  virtual Time SteadyUntil(std::uint16_t, std::uint8_t, Time now) const { return now; }
  // The bits of `mask` that a read of `port` at `now` gives, where the device can tell them more cheaply
  // than a read and without its side effects; false where it cannot.
  virtual bool Peek(std::uint16_t, std::uint8_t, Time, std::uint8_t&) const { return false; }
  // Whether Peek can answer at all: a polling loop asks every read, and need not ask a device that never can.
  bool CanPeek() const { return canPeek_; }

  // For the machine's batch of handler interrupts, which works out ahead how a handler's waits and
  // writes fall over many interrupts and then hands the device the whole run.
  //
  // Whether a wait on `port` until ((value & mask) != 0) == set waits for a write buffer, and if so how it
  // stands now (false: the device does not say, and such a wait is read one read at a time). Whether it
  // answers depends on the port, mask and set alone, never on the device's state: the machine keeps the
  // answer for a handler's script while the script and the devices' places stay.
  virtual bool WriteBufferOf(std::uint16_t, std::uint8_t, bool, WriteBuffer&) const { return false; }
  // Whether the device takes, as it now is, a run of interrupts that each write to `port` the byte
  // `*lead` (none where null) and then a byte the program made, as WriteRun carries them out.
  virtual bool TakesRun(std::uint16_t, const std::uint8_t*) const { return false; }
  // The run: for each k, `*lead` at leadAt[k] (where lead is not null), then values[k] at at[k]; the same
  // as those writes one by one.
  virtual void WriteRun(std::uint16_t port, const std::uint8_t* lead, const std::uint8_t* values, const Time* leadAt,
                        const Time* at, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      if (lead) Write(port, *lead, leadAt[k]);
      Write(port, values[k], at[k]);
    }
  }

 protected:
  bool canPeek_ = false;
};

struct PortAccess {
  enum class Kind : std::uint8_t { In, Out, OutWord };
  Time time;
  std::uint16_t port;
  std::uint16_t value;
  Kind kind;
  bool operator==(const PortAccess&) const = default;
};

class PortBus {
 public:
  PortBus() : devices_(65536) {}
  void Attach(std::uint16_t first, std::uint16_t count, PortDevice* device) {
    for (std::uint32_t p = first; p < std::uint32_t{first} + count && p < 65536; ++p) devices_[p] = device;
    ++layout_;
  }
  void Detach(std::uint16_t first, std::uint16_t count) { Attach(first, count, nullptr); }
  PortDevice* At(std::uint16_t port) const { return devices_[port]; }
  // Changes at every Attach and Detach: what was worked out from the devices' places is to be again.
  std::uint64_t Layout() const { return layout_; }

  std::uint8_t Read(std::uint16_t port, Time now) {
    PortDevice* d = devices_[port];
    const std::uint8_t v = d ? d->Read(port, now) : 0xFF;
    if (tracing_) trace_.push_back({now, port, v, PortAccess::Kind::In});
    return v;
  }
  void Write(std::uint16_t port, std::uint8_t value, Time now) {
    if (tracing_) trace_.push_back({now, port, value, PortAccess::Kind::Out});
    if (PortDevice* d = devices_[port]) d->Write(port, value, now);
  }
  void WriteWord(std::uint16_t port, std::uint16_t value, Time now) {
    if (tracing_) trace_.push_back({now, port, value, PortAccess::Kind::OutWord});
    if (PortDevice* d = devices_[port]) {
      d->WriteWord(port, value, now);
    } else if (PortDevice* high = devices_[static_cast<std::uint16_t>(port + 1)]) {
      high->Write(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8), now);
    }
  }

  void SetTracing(bool on) { tracing_ = on; }
  bool Tracing() const { return tracing_; }
  const std::vector<PortAccess>& Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }

 private:
  ZeroBlock<PortDevice*> devices_;  // null: no device
  std::uint64_t layout_ = 0;
  bool tracing_ = false;
  std::vector<PortAccess> trace_;
};

}  // namespace zub
