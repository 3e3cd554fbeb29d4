// The files the front ends write: under their names only once complete, and WAV headers that agree with
// the data, switching to RF64 past RIFF's 32-bit sizes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/capture/OutputFile.h"
#include "host/capture/Wav.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() : path(fs::temp_directory_path() / ("zub-output-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path path;
};

std::string Contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t Le(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

}  // namespace

TEST(OutputFile, AppearsOnlyWhenCommittedAndAnAbandonedOneTakesTheOlderFileWithIt) {
  Folder folder;
  const std::string target = folder.path / "out.txt";
  std::ofstream(target) << "older run";
  std::string error;
  {
    zub::OutputFile file;
    ASSERT_TRUE(file.Open(target, error)) << error;
    file.Write("new", 3);
    EXPECT_EQ(Contents(target), "older run");  // while it is being written, the name is untouched
    ASSERT_TRUE(file.Commit(error)) << error;
  }
  EXPECT_EQ(Contents(target), "new");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.txt"});
  {
    zub::OutputFile file;
    ASSERT_TRUE(file.Open(target, error)) << error;
    file.Write("half", 4);
  }  // abandoned: a run that failed
  EXPECT_TRUE(folder.Names().empty());
}

// Blocks handed to the file's own thread, or written by the writer itself: writes of every size, across
// and exactly at the blocks' edges, and a rewrite of the start between them, come out in order; the file
// is whole only once committed, and an abandoned one is removed while a block may still be on its way.
TEST(OutputFile, BufferedWritesComeOutInOrderAcrossTheBlocks) {
  for (const bool behind : {true, false}) {
    SCOPED_TRACE(behind ? "written behind" : "written by the writer");
    Folder folder;
    const std::string target = folder.path / "out.bin";
    std::string expected, error;
    {
      zub::OutputFile file;
      ASSERT_TRUE(file.Open(target, error)) << error;
      file.Buffer(64, behind);
      for (std::size_t size : {1, 63, 64, 0, 65, 200, 3, 128, 1000, 7}) {
        std::string piece;
        for (std::size_t i = 0; i < size; ++i) piece += static_cast<char>('a' + (expected.size() + i) % 26);
        ASSERT_TRUE(file.Write(piece.data(), piece.size()));
        expected += piece;
        if (size == 200 || size == 3) {  // a block written already, and bytes still gathered
          const std::size_t at = size == 200 ? 2 : expected.size() - 2;
          ASSERT_TRUE(file.Overwrite(at, "XY", 2));
          expected.replace(at, 2, "XY");
        }
      }
      ASSERT_TRUE(file.Commit(error)) << error;
    }
    EXPECT_EQ(Contents(target), expected);
    {
      zub::OutputFile file;
      ASSERT_TRUE(file.Open(target, error)) << error;
      file.Buffer(16, behind);
      file.Write(expected.data(), expected.size());
    }
    EXPECT_TRUE(folder.Names().empty());
  }
}

// A file of megabytes takes its room ahead of the blocks (where the file system can) and gives back at
// the end what it did not use: it holds its bytes and no more.
TEST(OutputFile, ALongBufferedFileHoldsNoRoomPastItsBytes) {
  Folder folder;
  const std::string target = folder.path / "long.bin";
  const std::string block(64 * 1024, 'z');
  std::string error;
  zub::OutputFile file;
  ASSERT_TRUE(file.Open(target, error)) << error;
  file.Buffer(block.size());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(file.Write(block.data(), block.size()));
  ASSERT_TRUE(file.Write("tail", 4));
  ASSERT_TRUE(file.Commit(error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 50 * 64 * 1024 + 4);
  EXPECT_LE(st.st_blocks * 512, st.st_size + 64 * 1024);
}

TEST(WavWriter, HeaderSizesAgreeWithTheDataAndLongFilesBecomeRf64) {
  struct Case {
    std::uint64_t riffLimit;
    bool rf64;
  };
  const std::vector<std::int16_t> samples = {1, -1, 0x1234, -0x8000, 7, 8};
  for (const Case& c : {Case{zub::WavWriter::kRiffLimit, false}, Case{80, true}}) {
    SCOPED_TRACE(c.rf64 ? "RF64" : "RIFF");
    Folder folder;
    const std::string path = folder.path / "a.wav";
    zub::WavWriter wav(c.riffLimit);
    std::string error;
    ASSERT_TRUE(wav.Open(path, 48000, error)) << error;
    // Written in two blocks, as a run hands them over.
    wav.Write(samples.data(), 2);
    wav.Write(samples.data() + 2, 4);
    ASSERT_TRUE(wav.Commit(error)) << error;
    const std::string f = Contents(path);
    ASSERT_EQ(f.size(), 80u + 12);
    EXPECT_EQ(f.substr(0, 4), c.rf64 ? "RF64" : "RIFF");
    EXPECT_EQ(f.substr(8, 4), "WAVE");
    EXPECT_EQ(f.substr(12, 4), c.rf64 ? "ds64" : "JUNK");
    EXPECT_EQ(Le(f, 16, 4), 28u);
    EXPECT_EQ(f.substr(48, 4), "fmt ");
    EXPECT_EQ(Le(f, 56, 2), 1u);  // PCM
    EXPECT_EQ(Le(f, 58, 2), 2u);  // stereo
    EXPECT_EQ(Le(f, 60, 4), 48000u);
    EXPECT_EQ(Le(f, 64, 4), 48000u * 4);
    EXPECT_EQ(Le(f, 70, 2), 16u);
    EXPECT_EQ(f.substr(72, 4), "data");
    if (c.rf64) {
      EXPECT_EQ(Le(f, 4, 4), 0xFFFFFFFFu);
      EXPECT_EQ(Le(f, 76, 4), 0xFFFFFFFFu);
      EXPECT_EQ(Le(f, 20, 8), f.size() - 8);  // RIFF size
      EXPECT_EQ(Le(f, 28, 8), 12u);           // data size
      EXPECT_EQ(Le(f, 36, 8), 3u);            // sample frames
    } else {
      EXPECT_EQ(Le(f, 4, 4), f.size() - 8);
      EXPECT_EQ(Le(f, 76, 4), 12u);
    }
    for (std::size_t i = 0; i < samples.size(); ++i)
      EXPECT_EQ(static_cast<std::int16_t>(Le(f, 80 + 2 * i, 2)), samples[i]) << i;
  }
}
