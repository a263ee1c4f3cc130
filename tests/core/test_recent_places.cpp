// The window's remembered folders and recent pictures: the file's form, the list rule and where the file lives.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "CoreTestSupport.h"
#include "files/SafeFile.h"
#include "settings/RecentPlaces.h"

namespace {

std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) names.push_back("/p/" + std::to_string(i) + ".png");
  return names;
}

TEST(RecentPlaces, ListKeepsTheTenMostRecentWithoutRepeats) {
  TRecentPlaces places;
  for (const std::string& name : Numbered(1, 12)) AddRecentPicture(places, name);
  std::vector<std::string> expected = Numbered(3, 12);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(places.Pictures, expected);

  // Opening a listed picture again moves it to the front; nothing falls off.
  AddRecentPicture(places, "/p/7.png");
  ASSERT_EQ(places.Pictures.size(), kMaxRecentPictures);
  EXPECT_EQ(places.Pictures.front(), "/p/7.png");
  EXPECT_EQ(std::count(places.Pictures.begin(), places.Pictures.end(), "/p/7.png"), 1);
  EXPECT_EQ(places.Pictures.back(), "/p/3.png");

  AddRecentPicture(places, "");
  EXPECT_EQ(places.Pictures.front(), "/p/7.png");
}

// The styles used last follow the pictures' rule, in a list of their own that an older reader skips.
TEST(RecentPlaces, StylesAreAListOfTheirOwn) {
  TRecentPlaces places;
  for (int i = 1; i <= 12; ++i) AddRecentStyle(places, "/s/" + std::to_string(i) + ".ini");
  AddRecentStyle(places, "/s/5.ini");
  ASSERT_EQ(places.Styles.size(), kMaxRecentStyles);
  EXPECT_EQ(places.Styles.front(), "/s/5.ini");
  EXPECT_EQ(places.Styles.back(), "/s/3.ini");
  EXPECT_TRUE(places.Pictures.empty());
  places.Pictures = {"/p/a.png"};
  const auto back = ParseRecentPlaces(FormatRecentPlaces(places));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, places);
}

TEST(RecentPlaces, EveryNameSurvivesTheFile) {
  TRecentPlaces places;
  places.OpenFolder = "/home/me/pictures with spaces";
  places.SaveFolder = "/tmp/a\\b=c\nd\re \xff\xfe";  // backslash, equals, line breaks, bytes that are not UTF-8
  places.Pictures = {"/x/\\n literally.png", "/x/line\nbreak.png", "/x/\xc3\xa9t\xc3\xa9.gif"};
  const std::string text = FormatRecentPlaces(places);
  EXPECT_EQ(text.substr(0, text.find('\n')), "brenvale-recent-places 1");
  const auto back = ParseRecentPlaces(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, places);
  EXPECT_EQ(ParseRecentPlaces(FormatRecentPlaces({})), TRecentPlaces{});
}

TEST(RecentPlaces, ParsingIsStrictAboutFormAndLenientAboutContent) {
  // Not such a file: an empty history.
  for (const char* text : {"", "\n\n", "open=/a\n", "brenvale-recent-places 2\nopen=/a\n",
                           "brenvale-recent-places 1\nno equals sign\n", "brenvale-recent-places 1\n=/a\n",
                           "brenvale-recent-places 1\nopen=/a\\x\n", "brenvale-recent-places 1\nopen=/a\\\n"}) {
    EXPECT_FALSE(ParseRecentPlaces(text).has_value()) << text;
  }

  // A well-formed file: blank lines and unknown keys are skipped, relative or empty paths dropped, repeats and
  // entries beyond ten go, the last of repeated folders counts, and a missing final line break does not matter.
  std::string text = "brenvale-recent-places 1\n\nopen=/first\nopen=/second\nsave=relative/folder\nzoom=3\n";
  text += "picture=\npicture=pic.png\n";
  for (const std::string& name : Numbered(1, 5)) text += "picture=" + name + "\n";
  text += "picture=/p/2.png\n";
  for (const std::string& name : Numbered(6, 12)) text += "picture=" + name + "\n";
  text.pop_back();
  const auto places = ParseRecentPlaces(text);
  ASSERT_TRUE(places.has_value());
  EXPECT_EQ(places->OpenFolder, "/second");
  EXPECT_EQ(places->SaveFolder, "");
  EXPECT_EQ(places->Pictures, Numbered(1, 10));
}

TEST(RecentPlaces, PathFollowsTheStateFolderRules) {
  struct TCase {
    std::map<std::string, std::string> Env;
    std::string Path;
  };
  const TCase cases[] = {
      {{{"XDG_STATE_HOME", "/xdg/state"}, {"HOME", "/home/me"}}, "/xdg/state/brenvale/recent-places"},
      {{{"XDG_STATE_HOME", "/xdg/state/"}}, "/xdg/state/brenvale/recent-places"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/me"}}, "/home/me/.local/state/brenvale/recent-places"},
      {{{"XDG_STATE_HOME", "relative/state"}, {"HOME", "/home/me/"}}, "/home/me/.local/state/brenvale/recent-places"},
      {{{"HOME", "/home/me"}}, "/home/me/.local/state/brenvale/recent-places"},
      {{{"HOME", "relative"}}, ""},
      {{}, ""},
  };
  for (const TCase& c : cases) {
    const auto lookup = [&c](const char* name) -> const char* {
      const auto it = c.Env.find(name);
      return it == c.Env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(RecentPlacesPath(lookup), c.Path);
  }
}

TEST(RecentPlaces, FileIsWrittenPrivatelyAndAnyUnusableFileReadsAsEmpty) {
  TTempDir dir;
  const std::string path = dir / "state/brenvale/recent-places";
  TRecentPlaces places;
  places.OpenFolder = "/o";
  AddRecentPicture(places, "/o/a.png");
  SaveRecentPlaces(path, places);
  EXPECT_EQ(LoadRecentPlaces(path), places);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "state/brenvale").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Garbage is replaced at the next write.
  WriteFile(path, "\x89PNG garbage");
  EXPECT_EQ(LoadRecentPlaces(path), TRecentPlaces{});
  SaveRecentPlaces(path, places);
  EXPECT_EQ(LoadRecentPlaces(path), places);

  // Missing, a folder, a named pipe (never waited on), no path at all.
  EXPECT_EQ(LoadRecentPlaces(dir / "missing"), TRecentPlaces{});
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(LoadRecentPlaces(dir / "folder"), TRecentPlaces{});
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(LoadRecentPlaces(dir / "fifo"), TRecentPlaces{});
  EXPECT_EQ(LoadRecentPlaces(""), TRecentPlaces{});
}

// A state folder made by someone else, or a link in the file's place, could lead the write into another of the
// user's files: neither is written through.
TEST(RecentPlaces, NeverWritesThroughALinkOrIntoSomeoneElsesFolder) {
  TTempDir dir;
  TRecentPlaces places;
  places.OpenFolder = "/o";
  const std::string precious = dir / "precious";
  WriteFile(precious, "keep me");
  std::filesystem::create_directories(dir / "state/brenvale");
  const std::string path = dir / "state/brenvale/recent-places";
  std::filesystem::create_symlink(precious, path);
  try {
    SaveRecentPlaces(path, places);
    ADD_FAILURE() << "written through a link";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ELOOP);
  }
  EXPECT_EQ(ReadFileContents(precious), "keep me");

  std::filesystem::remove(path);
  if (::chown((dir / "state/brenvale").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give a folder to another user here";
  }
  try {
    SaveRecentPlaces(path, places);
    ADD_FAILURE() << "written into another user's folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EPERM);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// XDG_STATE_HOME may be a shared folder where someone else made brenvale a link to one of the user's folders: the
// state folder is opened without following it, so neither a read nor a write (of the file, its temporary file or
// the lock file) goes there, whoever owns the link.
TEST(RecentPlaces, NeverGoesThroughALinkAsTheStateFolder) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "somewhere");
  const std::string precious = dir / "somewhere/recent-places";
  TRecentPlaces theirs;
  theirs.OpenFolder = "/planted";
  WriteFile(precious, FormatRecentPlaces(theirs));
  std::filesystem::create_directories(dir / "shared");
  std::filesystem::create_directory_symlink(dir / "somewhere", dir / "shared/brenvale");
  // The link as a stranger made it, where this system allows giving it away.
  (void)::lchown((dir / "shared/brenvale").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1));
  const std::string path = dir / "shared/brenvale/recent-places";

  EXPECT_EQ(LoadRecentPlaces(path), TRecentPlaces{});
  TRecentPlaces places;
  places.OpenFolder = "/o";
  for (const auto& write : std::vector<std::function<void()>>{
           [&] { SaveRecentPlaces(path, places); },
           [&] { UpdateRecentPlaces(path, [](TRecentPlaces& p) { AddRecentPicture(p, "/o/a.png"); }); }}) {
    try {
      write();
      ADD_FAILURE() << "written through a linked state folder";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), ELOOP);
    }
  }
  EXPECT_EQ(ReadFileContents(precious), FormatRecentPlaces(theirs));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "somewhere")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"recent-places"});  // no lock file, no temporary file
}

// Windows started together each read the history, change it and write it back: under the lock none of them
// writes over a change it has not read. Each of five processes adds two pictures, slowly (a read-modify-write
// that takes a while): all ten are there at the end.
TEST(RecentPlaces, UpdatesFromProcessesAtOnceAreAllKept) {
  TTempDir dir;
  const std::string path = dir / "state/brenvale/recent-places";
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < 5; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char go = 0;
      if (::read(start[0], &go, 1) < 0) ::_exit(2);  // all start at once, when the pipe closes
      int status = 0;
      for (int i = 0; i < 2; ++i) {
        try {
          UpdateRecentPlaces(path, [&](TRecentPlaces& places) {
            ::usleep(20000);
            AddRecentPicture(places, "/p/" + std::to_string(child) + "-" + std::to_string(i) + ".png");
          });
        } catch (const std::exception&) {
          status = 1;
        }
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> pictures = LoadRecentPlaces(path).Pictures;
  std::sort(pictures.begin(), pictures.end());
  std::vector<std::string> expected;
  for (int child = 0; child < 5; ++child) {
    for (int i = 0; i < 2; ++i) expected.push_back("/p/" + std::to_string(child) + "-" + std::to_string(i) + ".png");
  }
  EXPECT_EQ(pictures, expected);
}

}  // namespace
