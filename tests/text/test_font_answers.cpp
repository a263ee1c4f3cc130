// Fontconfig's answers kept from one run to the next: a run served from them does not start fontconfig and draws the
// same bytes as one after a fresh start; they are refused when a configuration file, a file it includes, a font
// folder or one of the variables fontconfig reads changes; a file that is not trustworthy is never used, and a
// folder that cannot be written costs nothing but the time. Each run is a process of its own (font_answers_probe),
// with a configuration of its own that includes the system's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class FontAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brenvale-answers-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "fonts");
    fs::create_directories(dir_ / "cache");
    fs::create_directories(dir_ / "conf");
    WriteConfiguration("");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_ / "cache" / "brenvale", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // The system's configuration, a font folder of the test's own, a file that may be included, and fontconfig's own
  // caches kept in the test's folder. (The configuration has a folder of its own: a change in the folder that
  // holds a configuration file refuses the answers too.)
  void WriteConfiguration(const std::string& comment) {
    Write(dir_ / "conf" / "fonts.conf",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
          "<fontconfig>\n  <cachedir>" +
              (dir_ / "fccache").string() +
              "</cachedir>\n"
              "  <include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n"
              "  <dir>" +
              (dir_ / "fonts").string() +
              "</dir>\n"
              "  <include ignore_missing=\"yes\">" +
              (dir_ / "conf" / "extra.conf").string() + "</include>\n" + comment + "</fontconfig>\n");
  }
  fs::path Answers() const { return dir_ / "cache" / "brenvale" / "fontconfig-font_answers_probe"; }

  struct TRun {
    int Status = -1;
    bool Started = false;  // fontconfig was started
    std::string Bytes;     // the captions' coverage
    std::string Err;
  };
  TRun Run(const std::string& environment = "", const std::string& cache = "") {
    const fs::path out = dir_ / "bytes", stdoutFile = dir_ / "stdout", stderrFile = dir_ / "stderr";
    fs::remove(out);
    const std::string command = "env FONTCONFIG_FILE='" + (dir_ / "conf" / "fonts.conf").string() +
                                "' XDG_CACHE_HOME='" + (cache.empty() ? (dir_ / "cache").string() : cache) + "' " +
                                environment + " '" + BRENVALE_FONT_ANSWERS_PROBE + "' '" + out.string() + "' >'" +
                                stdoutFile.string() + "' 2>'" + stderrFile.string() + "'";
    TRun run;
    const int status = std::system(command.c_str());
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string said = Read(stdoutFile);
    EXPECT_TRUE(said == "fontconfig 0\n" || said == "fontconfig 1\n") << said;
    run.Started = said == "fontconfig 1\n";
    run.Bytes = Read(out);
    run.Err = Read(stderrFile);
    return run;
  }

  fs::path dir_;
};

// The first run starts fontconfig and keeps its answers; the next is served from them, with the same bytes. Each
// change of what the answers depend on makes the next run start fontconfig again (with the bytes of that start),
// and the run after it is served from the answers written anew.
TEST_F(FontAnswers, ServedWhileCurrentRefusedOnceAnythingTheyDependOnChanges) {
  const TRun fresh = Run();
  ASSERT_EQ(fresh.Status, 0) << fresh.Err;
  EXPECT_TRUE(fresh.Started);
  EXPECT_EQ(fresh.Err, "");
  EXPECT_GT(fresh.Bytes.size(), 1000u);
  ASSERT_TRUE(fs::is_regular_file(Answers()));
  const TRun kept = Run();
  EXPECT_FALSE(kept.Started);
  EXPECT_EQ(kept.Bytes, fresh.Bytes);

  struct {
    const char* What;
    std::function<void()> Change;
    std::string Environment;
  } changes[] = {
      {"a configuration file", [&] { WriteConfiguration("  <!-- changed -->\n"); }, ""},
      {"a file the configuration includes, missing before",
       [&] { Write(dir_ / "conf" / "extra.conf", "<fontconfig/>\n"); }, ""},
      {"a font folder", [&] { Write(dir_ / "fonts" / "readme.txt", "a file beside the fonts\n"); }, ""},
      {"FC_LANG", [] {}, "FC_LANG=de"},
      {"the locale", [] {}, "FC_LANG=de LC_ALL=C.UTF-8"},
      {"XDG_DATA_HOME", [&] {}, "FC_LANG=de LC_ALL=C.UTF-8 XDG_DATA_HOME='" + (dir_ / "data").string() + "'"},
      {"a new XDG variable", [] {},
       "FC_LANG=de LC_ALL=C.UTF-8 XDG_DATA_HOME='" + (dir_ / "data").string() + "' XDG_BRENVALE_TEST=1"},
      {"the variables back as they were", [] {}, ""},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.What);
    c.Change();
    const TRun refused = Run(c.Environment);
    EXPECT_EQ(refused.Status, 0);
    EXPECT_TRUE(refused.Started);
    EXPECT_EQ(refused.Err, "");
    const TRun again = Run(c.Environment);
    EXPECT_FALSE(again.Started);
    EXPECT_EQ(again.Bytes, refused.Bytes);
  }
}

// A file that is not to be trusted is never used, the program says nothing about it, and its bytes are those of a
// fresh start; a folder that cannot be written is worked without.
TEST_F(FontAnswers, UntrustworthyFilesAreNotUsed) {
  const TRun fresh = Run();
  ASSERT_EQ(fresh.Status, 0) << fresh.Err;
  ASSERT_TRUE(fs::is_regular_file(Answers()));
  const std::string good = Read(Answers());
  const fs::path copy = dir_ / "good-answers";
  Write(copy, good);
  // A face file stamped like the others but outside every font folder: a copy of the DejaVu Sans file, named as
  // the answer for Arial (taken, it would draw other bytes without starting fontconfig).
  const auto fileOf = [&good](const std::string& answer) {
    const auto at = good.find(answer);
    const auto start = at == std::string::npos ? at : at + answer.size();
    return start == std::string::npos ? std::string() : good.substr(start, good.find('\t', start) - start);
  };
  const std::string arial = fileOf("answer\tP%1FArial%1F00\t1\t");
  const std::string dejavu = fileOf("answer\tP%1FDejaVu Sans%1F00\t1\t");
  ASSERT_FALSE(arial.empty());
  ASSERT_FALSE(dejavu.empty());
  const fs::path stray = dir_ / "elsewhere" / "face.ttf";
  fs::create_directories(stray.parent_path());
  fs::copy_file(dejavu, stray);
  struct stat st {};
  ASSERT_EQ(::stat(stray.c_str(), &st), 0);
  std::string elsewhere = good;
  const std::string arialAnswer = "answer\tP%1FArial%1F00\t1\t";
  elsewhere.replace(elsewhere.find(arialAnswer) + arialAnswer.size(), arial.size(), stray.string());
  elsewhere.insert(elsewhere.find("\nenv\t") + 1,
                   "path\t" + stray.string() + "\t1\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) +
                       "\t" + std::to_string(st.st_size) + "\t" + std::to_string(st.st_mtim.tv_sec) + "\t" +
                       std::to_string(st.st_mtim.tv_nsec) + "\t" + std::to_string(st.st_ctim.tv_sec) + "\t" +
                       std::to_string(st.st_ctim.tv_nsec) + "\t" + std::to_string(st.st_mode & S_IFMT) + "\n");

  struct {
    const char* What;
    std::function<void()> Make;
  } files[] = {
      {"garbage",
       [&] {
         Write(Answers(),
               "\x7f"
               "ELF garbage\n\n\t\t%%%\n");
       }},
      {"cut short", [&] { Write(Answers(), good.substr(0, good.size() / 2)); }},
      {"without its end", [&] { Write(Answers(), good.substr(0, good.rfind("end\n"))); }},
      {"a face file outside the font folders", [&] { Write(Answers(), elsewhere); }},
      {"larger than the bound", [&] { Write(Answers(), good + std::string(std::size_t{2} << 20, '#')); }},
      {"a link to good answers",
       [&] {
         fs::remove(Answers());
         fs::create_symlink(copy, Answers());
       }},
      {"a folder",
       [&] {
         fs::remove(Answers());
         fs::create_directory(Answers());
       }},
      {"a named pipe",
       [&] {
         fs::remove_all(Answers());
         ASSERT_EQ(::mkfifo(Answers().c_str(), 0600), 0);
       }},
      {"writable by others",
       [&] {
         fs::remove_all(Answers());
         Write(Answers(), good);
         fs::permissions(Answers(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
       }},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.What);
    f.Make();
    const TRun run = Run();
    EXPECT_EQ(run.Status, 0);
    EXPECT_TRUE(run.Started);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Bytes, fresh.Bytes);
    std::error_code ignored;
    fs::remove_all(Answers(), ignored);
  }
  // Nothing was written through the link.
  EXPECT_EQ(Read(copy), good);

  // Another user's file, when the test may give it away.
  if (::geteuid() == 0) {
    Write(Answers(), good);
    ASSERT_EQ(::chown(Answers().c_str(), 65534, 65534), 0);
    const TRun run = Run();
    EXPECT_TRUE(run.Started);
    EXPECT_EQ(run.Bytes, fresh.Bytes);
  }

  // A folder others may write is neither read nor written.
  fs::remove_all(Answers());
  Write(Answers(), good);
  fs::permissions(Answers().parent_path(), fs::perms::all);
  EXPECT_TRUE(Run().Started);
  EXPECT_EQ(Read(Answers()), good);
  fs::permissions(Answers().parent_path(), fs::perms::owner_all);

  // A cache folder that cannot be made: every run starts fontconfig, quietly.
  for (int n = 0; n < 2; ++n) {
    const TRun run = Run("", "/dev/null/cache");
    EXPECT_EQ(run.Status, 0);
    EXPECT_TRUE(run.Started);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Bytes, fresh.Bytes);
  }
}

}  // namespace
