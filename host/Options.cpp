#include "host/Options.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace zub {

namespace {

bool ParsePort(const std::string& text, std::optional<std::uint16_t>& port) {
  if (text == "none") {
    port.reset();
    return true;
  }
  try {
    std::size_t used = 0;
    const unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size() || v > 0xFFFF) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

bool ParseNumber(const std::string& text, double& v) {
  try {
    std::size_t used = 0;
    v = std::stod(text, &used);
    return used == text.size() && std::isfinite(v) && v >= 0;
  } catch (...) {
    return false;
  }
}

bool KeyByName(const std::string& name, std::uint8_t& key) {
  if (name == "space") key = ' ';
  else if (name == "enter") key = 13;
  else if (name == "esc") key = 27;
  else if (name == "comma") key = ',';
  else if (name.size() == 1) key = static_cast<std::uint8_t>(name[0]);
  else return false;
  return true;
}

}  // namespace

bool ParseKeys(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error) {
  std::stringstream in(script);
  std::string item;
  while (std::getline(in, item, ',')) {
    ScriptedKey k;
    std::string name = item;
    if (!item.empty() && item[0] == '@') {
      const std::size_t colon = item.find(':');
      double seconds = 0;
      if (colon == std::string::npos || !ParseNumber(item.substr(1, colon - 1), seconds)) {
        error = "bad key time in '" + item + "' (expected @SECONDS:KEY)";
        return false;
      }
      k.at = static_cast<Time>(std::llround(seconds * kNsPerSecond));
      name = item.substr(colon + 1);
    }
    if (!KeyByName(name, k.key)) {
      error = "unknown key '" + name + "' (a character, or space, enter, esc, comma)";
      return false;
    }
    keys.push_back(k);
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options& o, std::string& error, const std::vector<std::string>& extraWithValue,
                  std::vector<std::pair<std::string, std::string>>* extras) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) {
        error = "option " + a + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    std::string v;
    double number = 0;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--sb" || a == "--gus" || a == "--dac") {
      if (!value(v)) return false;
      auto& port = a == "--sb" ? o.machine.sbPort : a == "--gus" ? o.machine.gusPort : o.machine.dacPort;
      if (!ParsePort(v, port)) {
        error = "bad port '" + v + "' for " + a + " (e.g. 0x220, or none)";
        return false;
      }
    } else if (a == "--gus-dram") {
      if (!value(v) || !ParseNumber(v, number) || (number != 256 && number != 512 && number != 768 && number != 1024)) {
        error = "bad --gus-dram (256, 512, 768 or 1024)";
        return false;
      }
      o.machine.gusDramKb = static_cast<std::uint32_t>(number);
    } else if (a == "--memory") {
      if (!value(v) || !ParseNumber(v, number) || number > 640) {
        error = "bad --memory (kilobytes, at most 640)";
        return false;
      }
      o.machine.freeMemoryKb = static_cast<std::uint32_t>(number);
    } else if (a == "--no-fpu") {
      o.machine.fpu = false;
    } else if (a == "--program") {
      if (!value(o.programPath)) return false;
    } else if (a == "--keys") {
      if (!value(v) || !ParseKeys(v, o.keys, error)) return false;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--until") {
      if (!value(v) || !ParseNumber(v, number)) {
        error = "bad --until (seconds)";
        return false;
      }
      o.untilSeconds = number;
    } else if (a == "--frames") {
      if (!value(o.framesDir)) return false;
    } else if (a == "--frame-step") {
      if (!value(v) || !ParseNumber(v, number) || number < 1) {
        error = "bad --frame-step (a whole number, 1 or more)";
        return false;
      }
      o.frameStep = static_cast<int>(number);
    } else if (a == "--text") {
      if (!value(o.textFile)) return false;
    } else if (a == "--wav") {
      if (!value(o.wavFile)) return false;
    } else if (a == "--summary") {
      if (!value(o.summaryFile)) return false;
    } else if (a == "--scale") {
      if (!value(v) || !ParseNumber(v, number) || number < 1 || number > 16) {
        error = "bad --scale (1 to 16)";
        return false;
      }
      o.scale = static_cast<int>(number);
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (std::find(extraWithValue.begin(), extraWithValue.end(), a) != extraWithValue.end() && extras) {
      if (!value(v)) return false;
      extras->emplace_back(a, v);
    } else if (!a.empty() && a[0] == '-') {
      error = "unknown option " + a + " (see --help)";
      return false;
    } else {
      o.positional.push_back(a);
    }
  }
  return true;
}

std::string MachineHelp() {
  return "machine options (both front ends):\n"
         "  --sb PORT        Sound Blaster base port, e.g. 0x220 (default), or none\n"
         "  --gus PORT       Ultrasound base port, e.g. 0x240 (default), or none\n"
         "  --gus-dram KB    Ultrasound DRAM: 256, 512, 768 or 1024 (default)\n"
         "  --dac PORT       port DAC, e.g. 0x378 (default), or none\n"
         "  --memory KB      free conventional memory at program start (default 580)\n"
         "  --no-fpu         a machine without a numeric coprocessor\n"
         "  --program FILE   serve FILE as ZUB.EXE instead of the program's own file\n"
         "  --keys SCRIPT    keys to type, comma-separated: a character or a name (space, enter, esc,\n"
         "                   comma), each optionally preceded by @SECONDS: to type it at that virtual\n"
         "                   time; keys without a time are in the keyboard buffer from the start\n";
}

std::string HeadlessHelp() {
  return "headless:\n"
         "  --headless       run without window or sound device, as fast as the host allows\n"
         "  --until SECONDS  stop at this virtual time if the program has not ended (exit status 124)\n"
         "  --frames DIR     write frames as PNG, frame-NNNNNN.png numbered by retrace from 0\n"
         "  --frame-step N   write every Nth frame only\n"
         "  --text FILE      write the final text screen: 25 lines, trailing spaces trimmed\n"
         "  --wav FILE       write the audio: 48000 Hz, 16-bit, stereo\n"
         "  --summary FILE   write a JSON summary of the run\n";
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SelfExecutablePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace zub
