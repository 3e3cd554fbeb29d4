/*
 * Computes the VGA's status bits from elapsed time instead of stepping a beam, and keeps the
 * palette that the DAC ports edit. A time becomes a count of dots since modeStart_, and the dot's
 * place in its frame gives the status. The stretch over which that answer holds is cached in span_
 * or, for the retrace bit alone, in edges_, so repeated polling within it costs two comparisons.
 * Setting a mode restarts the timeline and must therefore empty both caches.
 */
#include "machine/Vga.h"

#include "machine/Pc.h"

namespace zub {

Vga::Vga() {
  canPeek_ = true;
  LoadDefaultPalette();
}

// Entries 32 to 255 stay black. The ramp stretches 0 to 15 over the DAC's 0 to 63, rounding down:
// step 1 gives 4, step 8 gives 33, step 15 gives 63.
void Vga::LoadDefaultPalette() {
  dac_.fill(0);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) dac_[i * 3 + c] = kTextColours[i][c];
  // A grey ramp follows the 16 colours, as in the BIOS default palette of mode 0x13.
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) dac_[(16 + i) * 3 + c] = static_cast<std::uint8_t>(i * 63 / 15);
}

void Vga::SetMode(std::uint8_t mode, Time now) {
  mode_ = mode;
  modeStart_ = now;
  // An empty span has until at 0, so the next query computes afresh; a kept one could answer with
  // the old mode's timing.
  span_ = {};
  edges_ = {};
  LoadDefaultPalette();
  writeComponent_ = readComponent_ = 0;
}

std::int64_t Vga::DotAt(Time now) const { return TicksAt(now - modeStart_, Timing().dotHz); }
Time Vga::TimeOfDot(std::int64_t dot) const { return modeStart_ + TimeOfTick(dot, Timing().dotHz); }

void Vga::FindSpan(Time now) const {
  // With the timing as a constant, every division below is by a constant.
  if (mode_ == 0x13) {
    FindSpanFor<kMode13Timing>(now);
  } else {
    FindSpanFor<kTextTiming>(now);
  }
}

template <VgaTiming t>
void Vga::FindSpanFor(Time now) const {
  const std::int64_t frameDots = t.dotsPerLine * kLinesPerFrame;
  const std::int64_t dot = TicksAt(now - modeStart_, t.dotHz);
  const std::int64_t frame = dot / frameDots * frameDots;
  const std::int64_t inFrame = dot - frame;
  const std::int64_t line = inFrame / t.dotsPerLine, column = inFrame % t.dotsPerLine;
  std::int64_t from, until;
  std::uint8_t status = 0;
  if (line < kVisibleLines && column < t.visibleDots) {
    from = line * t.dotsPerLine;
    until = from + t.visibleDots;
  } else if (line < kVisibleLines - 1) {
    from = line * t.dotsPerLine + t.visibleDots;
    until = (line + 1) * t.dotsPerLine;
    status = kStatusDisplayOff;
  } else if (line < kRetraceFirstLine) {
    // The horizontal blanking of the last visible line runs on into the vertical blanking.
    from = (kVisibleLines - 1) * t.dotsPerLine + t.visibleDots;
    until = kRetraceFirstLine * t.dotsPerLine;
    status = kStatusDisplayOff;
  } else if (line < kRetraceEndLine) {
    from = kRetraceFirstLine * t.dotsPerLine;
    until = kRetraceEndLine * t.dotsPerLine;
    status = kStatusDisplayOff | kStatusRetrace;
  } else {
    from = kRetraceEndLine * t.dotsPerLine;
    until = frameDots;
    status = kStatusDisplayOff;
  }
  // TimeOfTick gives the first nanosecond of a dot, so the span is half open: at until the next
  // status already holds.
  span_ = {modeStart_ + TimeOfTick(frame + from, t.dotHz), modeStart_ + TimeOfTick(frame + until, t.dotHz), status};
}

Time Vga::SteadyUntil(std::uint16_t port, std::uint8_t mask, Time now) const {
  if (port != kInputStatus1) return now;
  // A mask with both bits lands here too, since span_ also ends at each retrace edge.
  if (mask & kStatusDisplayOff) return NextStatusChange(now);
  if (mask & kStatusRetrace) return NextRetraceEdge(now);
  return kNever;  // the other bits read 0
}

void Vga::FindEdges(Time now) const {
  const VgaTiming& t = Timing();
  const std::int64_t frameDots = t.dotsPerLine * kLinesPerFrame;
  const std::int64_t frame = DotAt(now) / frameDots * frameDots;
  const Time start = TimeOfDot(frame + kRetraceFirstLine * t.dotsPerLine);
  const Time end = TimeOfDot(frame + kRetraceEndLine * t.dotsPerLine);
  if (now < start) {
    // In the first frame this start lies before modeStart_ (dot -28000 in mode 0x13), which only
    // lengthens the stretch backwards.
    edges_ = {TimeOfDot(frame + kRetraceEndLine * t.dotsPerLine - frameDots), start, 0};
  } else if (now < end) {
    edges_ = {start, end, kStatusRetrace};
  } else {
    edges_ = {end, TimeOfDot(frame + frameDots + kRetraceFirstLine * t.dotsPerLine), 0};
  }
}

Time Vga::NextRetraceStart(Time now) const {
  const VgaTiming& t = Timing();
  const std::int64_t frameDots = t.dotsPerLine * kLinesPerFrame;
  const std::int64_t dot = DotAt(now);
  std::int64_t frame = dot / frameDots * frameDots;
  std::int64_t start = frame + kRetraceFirstLine * t.dotsPerLine;
  Time at = TimeOfDot(start);
  // A retrace that begins exactly at now does not count; the answer is then one frame later.
  if (at <= now) at = TimeOfDot(start + frameDots);
  return at;
}

std::uint8_t Vga::Read(std::uint16_t port, Time now) {
  switch (port) {
    case kInputStatus1: return StatusAt(now);
    case kDacWriteIndex: return writeIndex_;
    case kDacData: {
      const std::uint8_t v = dac_[readIndex_ * 3 + readComponent_];
      if (++readComponent_ == 3) {
        readComponent_ = 0;
        // The 8-bit index wraps from 255 to 0, which keeps the lookup inside the 768 bytes.
        ++readIndex_;
      }
      return v;
    }
    default: return 0xFF;
  }
}

void Vga::Write(std::uint16_t port, std::uint8_t value, Time) {
  switch (port) {
    case kDacReadIndex:
      readIndex_ = value;
      readComponent_ = 0;
      break;
    case kDacWriteIndex:
      writeIndex_ = value;
      writeComponent_ = 0;
      break;
    case kDacData: WriteDacData(value); break;
    default: break;
  }
}

// The DAC's data port takes a block as it takes single writes; its writes do not depend on their times.
void Vga::WriteBlock(std::uint16_t port, const std::uint8_t* values, std::size_t count, Time first) {
  if (port != kDacData) {
    PortDevice::WriteBlock(port, values, count, first);
    return;
  }
  // A block that starts in the middle of an entry skips the first loop and goes byte by byte. From
  // an entry's start, 7 bytes store two entries and leave one component pending.
  std::size_t i = 0;
  // Whole entries straight into the DAC (the three pending components would be overwritten before read).
  for (; writeComponent_ == 0 && i + 3 <= count; i += 3) {
    std::uint8_t* entry = &dac_[writeIndex_ * 3];
    for (int c = 0; c < 3; ++c) entry[c] = values[i + c] & 0x3F;
    ++writeIndex_;
  }
  for (; i < count; ++i) WriteDacData(values[i]);
}

// An entry as a program sets it (its index, then its three components) goes straight into the DAC.
void Vga::WriteSequence(const PortWrite* writes, std::size_t count, Time first) {
  for (std::size_t i = 0; i < count;) {
    const PortWrite* w = writes + i;
    // The count is tested before w[1] to w[3] are read, so a cut-off group at the end takes the
    // single writes below.
    if (w[0].port == kDacWriteIndex && i + 4 <= count && w[1].port == kDacData && w[2].port == kDacData &&
        w[3].port == kDacData) {
      std::uint8_t* entry = &dac_[w[0].value * 3];
      for (int c = 0; c < 3; ++c) entry[c] = w[1 + c].value & 0x3F;
      writeIndex_ = static_cast<std::uint8_t>(w[0].value + 1);
      // The index write alone would drop a half-written entry, so the shortcut must clear the
      // count as well.
      writeComponent_ = 0;
      i += 4;
      continue;
    }
    // Each write falls one bus cycle after the one before: write 3 happens 3000 ns after first.
    Write(w[0].port, w[0].value, first + static_cast<Time>(i) * kBusCycleNs);
    ++i;
  }
}

}  // namespace zub
