// The row and effect engine: once per tick it advances the song clock, reads the row's cells,
// starts notes and applies the effects, and ends by setting the volumes the output uses.
//
// A module is outside input, so the engine keeps its lookups inside their tables where a module could
// push them out: a jump past the song continues at order 0, a break past row 63 at row 0 of the next
// position, an order entry without a pattern block plays as an empty pattern, arpeggio notes past the
// table's last entry stay there, Cxx above 64 sets 64 and E90 retriggers nothing. The voice procedures keep
// periods and offsets inside what their device can play.
#include "player/Engine.h"

ChannelStateType ChannelState[kMaxChannels];
CurrentCellType CurrentCell;
VoiceType Voice;

const std::int16_t SineTable[64] = {
    0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,  244,  250,  253,
    255,  253,  250,  244,  235,  224,  212,  197,  180,  161,  141,  120,  97,   74,   49,   24,
    0,    -24,  -49,  -74,  -97,  -120, -141, -161, -180, -197, -212, -224, -235, -244, -250, -253,
    -255, -253, -250, -244, -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24,
};

namespace {

constexpr std::int16_t kHighestPortaPeriod = 113;  // B-3 at finetune 0
constexpr std::int16_t kLowestPortaPeriod = 856;   // C-1 at finetune 0
constexpr std::int16_t kFullVolume = 64;
constexpr std::uint16_t kLastRow = kRows - 1;

std::uint16_t X() { return CurrentCell.parameter >> 4; }
std::uint16_t Y() { return CurrentCell.parameter & 0x0F; }
const SampleInfo& SampleOf(const ChannelStateType& c) { return ModuleData.samples[c.sampleNumber]; }
std::int16_t ClampVolume(int v) { return static_cast<std::int16_t>(v < 0 ? 0 : v > kFullVolume ? kFullVolume : v); }

enum class NoteStart { None, Portamento, Fresh };

void BeginRow();
void ReadCell(std::uint16_t ch);
void RowNote(std::uint16_t ch);
void EffectRowStart(std::uint16_t ch);
void EffectTick(std::uint16_t ch);
NoteStart BeginNote(ChannelStateType& c);
void PitchStep(std::uint16_t ch, int period);

}  // namespace

void PlayerTick() {
  PlayerState.tickCountdown = PlayerState.samplesPerTick;
  AdvanceSongClock();
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch) ChannelTick(ch);
  SetMixVolumes();
}

void AdvanceSongClock() {
  ++PlayerState.tick;
  if (PlayerState.tick >= PlayerState.speed) BeginRow();
  if (PlayerState.patternDelayActive && PlayerState.tick == 0) {
    PlayerState.speed = PlayerState.savedSpeed;
    PlayerState.patternDelayActive = 0;
  }
}

void ChannelTick(std::uint16_t ch) {
  ReadCell(ch);
  if (PlayerState.tick == 0) {
    RowNote(ch);
    EffectRowStart(ch);
    // An arpeggio or a vibrato lasts as long as its row: the next row starts on the channel's own period.
    if (ChannelState[ch].pitchModulated) PitchStep(ch, ChannelState[ch].period);
  } else if (CurrentCell.effect || CurrentCell.parameter) {
    EffectTick(ch);
  }
}

void SetMixVolumes() {
  for (std::uint16_t ch = 0; ch < PlayerState.channelCount; ++ch) {
    ChannelStateType& c = ChannelState[ch];
    c.mixVolume = static_cast<std::int16_t>(c.active && !c.muted ? PlayerState.masterVolume * c.volume / 64 : 0);
  }
}

void PositionJumpTo(std::uint16_t position) {
  PlayerState.row = kLastRow;
  PlayerState.orderPosition = static_cast<std::uint16_t>(position - 1);
}

void StartNote(std::uint16_t ch) {
  if (BeginNote(ChannelState[ch]) == NoteStart::Fresh) Voice.playNote(ch);
}

namespace {

// --- note start ---

// What a note start is on every device; the device plays a fresh note through its Voice record.
NoteStart BeginNote(ChannelStateType& c) {
  if (CurrentCell.sample) {
    c.pendingSample = static_cast<std::uint16_t>(CurrentCell.sample - 1);
    c.volume = ModuleData.samples[c.pendingSample].volume;
  }
  if (!CurrentCell.note) return NoteStart::None;
  c.active = 1;
  if (CurrentCell.effect == 0x3 || CurrentCell.effect == 0x5) {
    // Tone portamento: the sample playing goes on; only the sample named takes over its parameters. The
    // target is the note in that sample's finetune row. A plain note leaves the target alone, so that a
    // later 3xx without a note goes on towards it until it is reached.
    if (CurrentCell.sample) c.sampleNumber = c.pendingSample;
    c.targetPeriod = static_cast<std::int16_t>(PeriodTable[SampleOf(c).finetune * kNotes + CurrentCell.note - 1]);
    return NoteStart::Portamento;
  }
  c.tremoloPos = 0;
  c.vibratoPos = 0;
  c.pitchModulated = 0;
  c.note = static_cast<std::uint16_t>(CurrentCell.note - 1);
  c.sampleNumber = c.pendingSample;
  c.period = static_cast<std::int16_t>(PeriodTable[SampleOf(c).finetune * kNotes + c.note]);
  return NoteStart::Fresh;
}

// --- the song clock ---

void BeginRow() {
  PlayerState.tick = 0;
  ++PlayerState.row;
  const bool positionEntered = PlayerState.row > kLastRow;
  if (positionEntered) {
    PlayerState.row = static_cast<std::uint16_t>(PlayerState.row - kRows);
    if (PlayerState.row > kLastRow) PlayerState.row = 0;
    ++PlayerState.orderPosition;
    if (PlayerState.orderPosition >= ModuleData.songLength) PlayerState.orderPosition = 0;
    PlayerState.pattern = ModuleData.orders[PlayerState.orderPosition];
  }
  PlayerState.rowOffset = static_cast<std::uint16_t>(PlayerState.row * RowBytes());
  if (PlayerOptions.rowHook) PlayerOptions.rowHook(positionEntered);
}

void ReadCell(std::uint16_t ch) {
  const std::uint16_t block = PlayerState.pattern < kPatternSlots ? ModuleData.patterns[PlayerState.pattern] : 0;
  if (block == 0) {
    CurrentCell = CurrentCellType{};
    return;
  }
  const std::uint8_t* cell = SegmentPtr(block) + PlayerState.rowOffset + ch * kCellBytes;
  CurrentCell = {cell[2], cell[3], cell[1], cell[0]};
}

// --- the steps that reach the device ---

void PitchStep(std::uint16_t ch, int period) {
  ChannelState[ch].pitchModulated = 0;
  Voice.setPitch(ch, period);
}

// A pitch other than the channel's period, for the rest of the row.
void ModulatedPitchStep(std::uint16_t ch, int period) {
  PitchStep(ch, period);
  ChannelState[ch].pitchModulated = period != ChannelState[ch].period;
}

// --- shared steps of several effects ---

// A target reached is done with (0): a later 3xx without a note holds the period until a note under 3xx
// or 5xy gives a new target.
void TonePortaStep(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  int period = c.period;
  if (c.targetPeriod == 0) {
  } else if (period < c.targetPeriod) {
    period += c.portaSpeed;
    if (period >= c.targetPeriod) period = c.targetPeriod;
  } else {
    period -= c.portaSpeed;
    if (period <= c.targetPeriod) period = c.targetPeriod;
  }
  if (period == c.targetPeriod) c.targetPeriod = 0;
  c.period = static_cast<std::int16_t>(period);
  PitchStep(ch, c.period);
}

void VibratoStep(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  const int offset = c.vibratoDepth * SineTable[c.vibratoPos] / 128;
  ModulatedPitchStep(ch, c.period + offset);
  c.vibratoPos = (c.vibratoPos + c.vibratoSpeed) & 63;
}

void VolumeSlideStep(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  if (Y() != 0 && X() == 0) {
    c.volume = ClampVolume(c.volume - Y());
  } else {
    c.volume = ClampVolume(c.volume + X());
  }
}

// --- tick 0 ---

void RowNote(std::uint16_t ch) {
  const bool noteDelay = CurrentCell.effect == 0xE && X() == 0xD;
  if (!noteDelay) return StartNote(ch);
  if (CurrentCell.sample) ChannelState[ch].volume = ModuleData.samples[CurrentCell.sample - 1].volume;
}

void SetPortaSpeed(std::uint16_t ch) {
  if (CurrentCell.parameter) ChannelState[ch].portaSpeed = CurrentCell.parameter;
}

void SetVibrato(std::uint16_t ch) {
  if (X()) ChannelState[ch].vibratoSpeed = X();
  if (Y()) ChannelState[ch].vibratoDepth = Y();
}

void SetTremolo(std::uint16_t ch) {
  if (X()) ChannelState[ch].tremoloSpeed = X();
  if (Y()) ChannelState[ch].tremoloDepth = Y();
}

void SampleOffset(std::uint16_t ch) { Voice.setOffset(ch, static_cast<std::uint16_t>(CurrentCell.parameter << 8)); }

void PositionJump() { PositionJumpTo(CurrentCell.parameter); }

void SetVolume(std::uint16_t ch) { ChannelState[ch].volume = ClampVolume(CurrentCell.parameter); }

void PatternBreak() { PlayerState.row = static_cast<std::uint16_t>(kLastRow + 10 * X() + Y()); }

void FinePortaUp(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  c.period = static_cast<std::int16_t>(c.period - Y());
  PitchStep(ch, c.period);
}

void FinePortaDown(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  c.period = static_cast<std::int16_t>(c.period + Y());
  PitchStep(ch, c.period);
}

void PatternLoop(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  if (Y() == 0) {
    c.patternLoopRow = PlayerState.row;
  } else if (c.patternLoopCount == -1) {
    c.patternLoopCount = static_cast<std::int16_t>(Y() - 1);
    PlayerState.row = static_cast<std::uint16_t>(c.patternLoopRow - 1);
  } else if (c.patternLoopCount != 0) {
    --c.patternLoopCount;
    PlayerState.row = static_cast<std::uint16_t>(c.patternLoopRow - 1);
  } else {
    c.patternLoopCount = -1;
  }
}

void FineVolumeUp(std::uint16_t ch) { ChannelState[ch].volume = ClampVolume(ChannelState[ch].volume + Y()); }

void FineVolumeDown(std::uint16_t ch) { ChannelState[ch].volume = ClampVolume(ChannelState[ch].volume - Y()); }

// The delayed row lasts the row's final speed y + 1 times, whichever channel sets the speed: savedSpeed
// holds the row's speed and a speed command in a later channel multiplies it again. A second delay in the
// same row replaces the first's count and keeps the speed the first saved.
void PatternDelay() {
  if (!PlayerState.patternDelayActive) PlayerState.savedSpeed = PlayerState.speed;
  PlayerState.patternDelayTimes = static_cast<std::uint16_t>(Y() + 1);
  PlayerState.speed = static_cast<std::uint16_t>(PlayerState.savedSpeed * PlayerState.patternDelayTimes);
  PlayerState.patternDelayActive = 1;
}

// A speed set in a delayed row is the speed the delay gives back, and the row lasts it y + 1 times.
void SetSpeedOrTempo() {
  const std::uint16_t xx = CurrentCell.parameter;
  if (xx >= 32) return Voice.setTempo(xx);
  PlayerState.speed = xx;
  if (PlayerState.patternDelayActive) {
    PlayerState.savedSpeed = xx;
    PlayerState.speed = static_cast<std::uint16_t>(xx * PlayerState.patternDelayTimes);
  }
}

void ExtendedRowStart(std::uint16_t ch) {
  switch (X()) {
    case 0x1: FinePortaUp(ch); break;
    case 0x2: FinePortaDown(ch); break;
    case 0x6: PatternLoop(ch); break;
    case 0xA: FineVolumeUp(ch); break;
    case 0xB: FineVolumeDown(ch); break;
    case 0xE: PatternDelay(); break;
    default: break;
  }
}

void EffectRowStart(std::uint16_t ch) {
  switch (CurrentCell.effect) {
    case 0x3: SetPortaSpeed(ch); break;
    case 0x4: SetVibrato(ch); break;
    case 0x7: SetTremolo(ch); break;
    case 0x9: SampleOffset(ch); break;
    case 0xB: PositionJump(); break;
    case 0xC: SetVolume(ch); break;
    case 0xD: PatternBreak(); break;
    case 0xE: ExtendedRowStart(ch); break;
    case 0xF: SetSpeedOrTempo(); break;
    default: break;
  }
}

// --- later ticks ---

void Arpeggio(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  const std::uint16_t phase = PlayerState.tick % 3;
  if (phase == 0) return PitchStep(ch, c.period);
  // The table is one run of 16 rows: a note past the end of its finetune's row reads on into the next row,
  // and only past the table's last entry is it held there.
  std::uint32_t index = SampleOf(c).finetune * kNotes + c.note + (phase == 1 ? X() : Y());
  if (index >= 16 * kNotes) index = 16 * kNotes - 1;
  ModulatedPitchStep(ch, PeriodTable[index]);
}

void PortaUp(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  const int period = c.period - CurrentCell.parameter;
  c.period = static_cast<std::int16_t>(period < kHighestPortaPeriod ? kHighestPortaPeriod : period);
  PitchStep(ch, c.period);
}

void PortaDown(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  const int period = c.period + CurrentCell.parameter;
  c.period = static_cast<std::int16_t>(period > kLowestPortaPeriod ? kLowestPortaPeriod : period);
  PitchStep(ch, c.period);
}

void TonePorta(std::uint16_t ch) { TonePortaStep(ch); }

void Vibrato(std::uint16_t ch) { VibratoStep(ch); }

void TonePortaVolumeSlide(std::uint16_t ch) {
  TonePortaStep(ch);
  VolumeSlideStep(ch);
}

void VibratoVolumeSlide(std::uint16_t ch) {
  VibratoStep(ch);
  VolumeSlideStep(ch);
}

// The base is the sample's default volume, not the channel's current one.
void Tremolo(std::uint16_t ch) {
  ChannelStateType& c = ChannelState[ch];
  const int offset = c.tremoloDepth * SineTable[c.tremoloPos] / 64;
  c.volume = ClampVolume(SampleOf(c).volume + offset);
  c.tremoloPos = (c.tremoloPos + c.tremoloSpeed) & 63;
}

void VolumeSlide(std::uint16_t ch) { VolumeSlideStep(ch); }

void Retrigger(std::uint16_t ch) {
  if (Y() != 0 && PlayerState.tick % Y() == 0) StartNote(ch);
}

void NoteCut(std::uint16_t ch) {
  if (Y() <= PlayerState.tick) ChannelState[ch].volume = 0;
}

void NoteDelay(std::uint16_t ch) {
  if (Y() == PlayerState.tick) StartNote(ch);
}

void ExtendedTick(std::uint16_t ch) {
  switch (X()) {
    case 0x9: Retrigger(ch); break;
    case 0xC: NoteCut(ch); break;
    case 0xD: NoteDelay(ch); break;
    default: break;
  }
}

void EffectTick(std::uint16_t ch) {
  switch (CurrentCell.effect) {
    case 0x0: Arpeggio(ch); break;
    case 0x1: PortaUp(ch); break;
    case 0x2: PortaDown(ch); break;
    case 0x3: TonePorta(ch); break;
    case 0x4: Vibrato(ch); break;
    case 0x5: TonePortaVolumeSlide(ch); break;
    case 0x6: VibratoVolumeSlide(ch); break;
    case 0x7: Tremolo(ch); break;
    case 0xA: VolumeSlide(ch); break;
    case 0xE: ExtendedTick(ch); break;
    default: break;
  }
}

}  // namespace
