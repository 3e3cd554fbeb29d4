// The PC's fixed numbers, as a DOS program keeps them in one include file: the ports and the vector the
// program drives, the timer's input clock, the text mode's colours, and the Amiga clock that the module's
// periods count in. Numbers only, no code: the program still reaches the machine through Services.h alone.
#pragma once
#include <cstdint>

// 8259 interrupt controller.
constexpr std::uint16_t kPicPort = 0x20;        // command port
constexpr std::uint8_t kEndOfInterrupt = 0x20;  // non-specific EOI: clears the highest in-service bit
constexpr std::uint8_t kTimerVector = 0x08;     // IRQ 0, the PIT's counter 0

// 8254 timer, counter 0.
constexpr std::uint16_t kPitCounter0 = 0x40;
constexpr std::uint16_t kPitControl = 0x43;
constexpr std::uint8_t kLatchCounter0 = 0x00;  // latch command: the next two reads give the count
constexpr std::uint32_t kPitHz = 1193182;      // input clock

// VGA.
constexpr std::uint16_t kDacReadIndex = 0x3C7;
constexpr std::uint16_t kDacWriteIndex = 0x3C8;
constexpr std::uint16_t kDacData = 0x3C9;       // red, green, blue of one entry, then the index moves on
constexpr std::uint16_t kInputStatus1 = 0x3DA;  // bit 3 vertical retrace, bit 0 display not enabled

// The 16 colours of text mode (6-bit red, green, blue), also the first entries of the default DAC.
constexpr std::uint8_t kTextColours[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
    {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
    {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
    {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};

// The Amiga clock of the module's periods: a sample at period p plays at kAmigaClock / p samples a second.
constexpr std::uint32_t kAmigaClock = 3546836;
