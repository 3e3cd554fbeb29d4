// What zubplay's command line asks for, and what its ways of using it share: host/main_zubplay.cpp
// reads the command line, describes modules and plays them; host/ZubPlayRender.cpp renders them to WAV
// files, a module to a process where several go at once.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/Options.h"
#include "host/Run.h"
#include "machine/Machine.h"
#include "zubplay/ZubPlay.h"

namespace zubplay {

constexpr int kExitUsage = 2;
constexpr int kExitBreak = 130;

struct Command {
  zub::Options options;
  ZubPlaySettingsType settings{};
  bool info = false, json = false, render = false, window = false, verbose = false, shuffle = false;
  std::string outDir, timelineFile;
  bool listProblems = false;  // a folder or playlist of the list could not be read, or held no module
  unsigned jobs = 0;          // --render's processes at once; 0: the cores the process may use
};

void Message(const std::string& text);
// "FILE: why", unless the reason names the file already.
void FileMessage(const std::string& file, const std::string& why);
// A machine with the module as its program file, and the player's and zubplay's globals fresh.
std::unique_ptr<zub::Machine> MachineFor(const Command& c, const std::string& file, std::string& error);
// Why a run did not play its module, or empty.
std::string RunFailure(const zub::RunResult& result);
// Where zubplay's WAV begins: at the music's start, not with the loading before it.
std::optional<zub::Time> MusicStart();

// --render: each module's audio to its WAV file; the exit status.
int Render(const Command& c);

}  // namespace zubplay
