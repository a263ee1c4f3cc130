// The careful write routine behind every save, and the bounded reads.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "CoreTestSupport.h"
#include "SafeFile.h"

namespace fs = std::filesystem;

namespace {

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::set<std::string> Names(const TTempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.insert(entry.path().filename().string());
  return names;
}

// The error a call throws, or an empty code when it throws none.
std::error_code ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

std::string Content(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 61));
  return s;
}

// Both roads of a save: a file without a name where the file system allows one (here it does), and the short
// random name of file systems that do not.
class WriteRoadTest : public ::testing::TestWithParam<bool> {
 protected:
  TWriteOptions Options() const { return {.AllowUnnamed = GetParam()}; }
};

TEST_P(WriteRoadTest, AnyLegalNameIsWrittenAndReplacedLeavingNothingBehind) {
  TTempDir dir;
  const std::string name = std::string(250, 'n') + ".png";  // 254 characters, one short of the limit
  const std::string path = dir / name;
  ReplaceFileContents(path, "first", Options());
  EXPECT_EQ(ReadFileContents(path), "first");
  ReplaceFileContents(path, Content(100000, 'a'), Options());
  EXPECT_EQ(ReadFileContents(path), Content(100000, 'a'));
  EXPECT_EQ(Names(dir), std::set<std::string>{name});
}

TEST_P(WriteRoadTest, ReplacingKeepsPermissionBitsAndOwner) {
  TTempDir dir;
  const std::string path = dir / "strip.png";
  WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  const ino_t oldInode = StatOf(path).st_ino;

  ReplaceFileContents(path, "new", Options());
  const struct stat st = StatOf(path);
  EXPECT_EQ(ReadFileContents(path), "new");
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(st.st_ino, oldInode) << "the normal road replaces the file in one step";
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u) << "root saving a user's file leaves it the user's";
    EXPECT_EQ(st.st_gid, 65534u);
  }
  // A new file takes the usual permissions: 0666 less the umask.
  const mode_t mask = ::umask(022);
  ReplaceFileContents(dir / "fresh.png", "x", Options());
  ::umask(mask);
  EXPECT_EQ(StatOf(dir / "fresh.png").st_mode & 07777, 0644u);
}

TEST_P(WriteRoadTest, AFullDiskFailsWithTheOldFileIntact) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path, "old content");
  WriteFile(dir / "linked", "linked content");
  ASSERT_EQ(::link((dir / "linked").c_str(), (dir / "other-name").c_str()), 0);
  for (const std::string& target : {path, dir / "linked"}) {
    const std::string before = ReadFileContents(target);
    std::error_code error;
    {
      const TFileSizeLimit limit(64);
      error = ErrorOf([&] { ReplaceFileContents(target, Content(5000, 'z'), Options()); });
    }
    EXPECT_EQ(error, std::errc::file_too_large) << target;
    EXPECT_EQ(ReadFileContents(target), before) << target;
  }
  EXPECT_EQ(Names(dir), (std::set<std::string>{"settings.ini", "linked", "other-name"}));
}

// A crash at the worst moment, made exact: the file size limit kills the saving process in the middle of writing
// the new file (SIGXFSZ, left at its default action). The old file stays; the unnamed file vanishes with the
// process, and the short-named road leaves at most its one short name.
TEST_P(WriteRoadTest, ASaveKilledPartWayLeavesTheOldFile) {
  TTempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path, "old content");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    rlimit size{};
    ::getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &size);
    std::signal(SIGXFSZ, SIG_DFL);
    try {
      ReplaceFileContents(path, Content(100000, 'k'), Options());
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_EQ(ReadFileContents(path), "old content");
  std::set<std::string> names = Names(dir);
  names.erase("settings.ini");
  if (GetParam()) {
    EXPECT_TRUE(names.empty());
  } else {
    ASSERT_LE(names.size(), 1u);
    for (const std::string& left : names) EXPECT_EQ(left.substr(0, 10), ".brenvale-");
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, WriteRoadTest, ::testing::Values(true, false),
                         [](const auto& road) { return road.param ? "Unnamed" : "ShortName"; });

TEST(ReplaceFileContents, EveryHardLinkSeesTheNewContent) {
  TTempDir dir;
  const std::string a = dir / "a.png";
  WriteFile(a, Content(3000, 'a'));
  ASSERT_EQ(::link(a.c_str(), (dir / "b.png").c_str()), 0);
  const ino_t inode = StatOf(a).st_ino;
  // Longer, then shorter than what stands there: the file ends where the new content ends.
  for (const std::size_t size : {5000u, 10u, 0u}) {
    ReplaceFileContents(a, Content(size, 'q'));
    EXPECT_EQ(ReadFileContents(dir / "b.png"), Content(size, 'q')) << size;
    EXPECT_EQ(StatOf(a).st_ino, inode);
  }
  EXPECT_EQ(Names(dir), (std::set<std::string>{"a.png", "b.png"}));
}

TEST(ReplaceFileContents, FollowsALinkAndKeepsIt) {
  TTempDir dir;
  fs::create_directory(dir / "real");
  WriteFile(dir / "real/s.ini", "old");
  fs::create_directory_symlink("real", dir / "linked");
  fs::create_symlink("linked/s.ini", dir / "s.ini");
  ReplaceFileContents(dir / "s.ini", "new");
  EXPECT_TRUE(fs::is_symlink(dir / "s.ini"));
  EXPECT_EQ(ReadFileContents(dir / "real/s.ini"), "new");
}

// A folder that refuses new files, with a file in it that may be written: only the file can change, in place.
// Root may make files anywhere, so as root the save runs in a child process as the user nobody.
TEST(ReplaceFileContents, AFolderRefusingNewFilesGetsTheFileWrittenInPlace) {
  TTempDir dir;
  const std::string path = dir / "strip.png";
  WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  const ino_t inode = StatOf(path).st_ino;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);

  const auto save = [&]() -> int {
    if (ErrorOf([&] { ReplaceFileContents(path, "new and longer"); })) return 1;
    return ErrorOf([&] { ReplaceFileContents(dir / "new.png", "x"); }) == std::errc::permission_denied ? 0 : 2;
  };
  int status = -1;
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(save());
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  } else {
    status = save();
  }
  ::chmod(dir.Path().c_str(), 0700);
  EXPECT_EQ(status, 0) << "1: the file was not saved, 2: a new file was not refused, 3: no user nobody";
  EXPECT_EQ(ReadFileContents(path), "new and longer");
  EXPECT_EQ(StatOf(path).st_ino, inode);
  EXPECT_EQ(Names(dir), std::set<std::string>{"strip.png"});
}

// What is neither a regular file nor a folder is never replaced: refused at once, or written into as a stream.
TEST(ReplaceFileContents, NeverReplacesAPipeASocketOrADevice) {
  TTempDir dir;
  const std::string fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir / "socket.png";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directory(dir / "folder.png");

  // Refused without ever opening the target (a pipe without a reader would wait forever).
  for (const TSpecialTarget special : {TSpecialTarget::Refuse, TSpecialTarget::Stream}) {
    if (special == TSpecialTarget::Refuse) {
      EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(fifo, "x", {.Special = special}); }), TFileProblem::NamedPipe);
    }
    EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(socketPath, "x", {.Special = special}); }), TFileProblem::Socket);
    EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(dir / "folder.png", "x", {.Special = special}); }),
              std::errc::is_a_directory);
  }
  EXPECT_EQ(make_error_code(TFileProblem::NamedPipe).message(), "It is a named pipe, not a regular file");
  ::close(sock);

  // Streamed: a reader on the pipe gets every byte, and the pipe stays a pipe.
  const std::string data = Content(300000, 'p');  // more than a pipe holds at once
  auto reader = std::async(std::launch::async, [&] { return ReadFileContents(fifo); });
  ReplaceFileContents(fifo, data, {.Special = TSpecialTarget::Stream});
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(reader.get(), data);
  EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));

  // A character device of our own (the null device), where the system lets us make one.
  const std::string device = dir / "null.png";
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) GTEST_SKIP() << "no device nodes here (mknod)";
  EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(device, data); }), TFileProblem::CharacterDevice);
  ReplaceFileContents(device, data, {.Special = TSpecialTarget::Stream});
  EXPECT_TRUE(S_ISCHR(StatOf(device).st_mode));
}

TEST(ReplaceFileContents, MakesMissingFoldersWhenAsked) {
  TTempDir dir;
  const std::string path = dir / "config/brenvale/settings.ini";
  EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(path, "x"); }), std::errc::no_such_file_or_directory);
  ReplaceFileContents(path, "x", {.CreateFolders = true});
  EXPECT_EQ(ReadFileContents(path), "x");
  EXPECT_EQ(StatOf(dir / "config").st_mode & 0777, 0700u);
  WriteFile(dir / "plain", "");
  EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(dir / "plain/sub/s.ini", "x", {.CreateFolders = true}); }),
            std::errc::not_a_directory);
  EXPECT_EQ(ErrorOf([&] { CreateFolders(dir / "plain/sub", 0777); }), std::errc::not_a_directory);
  CreateFolders(dir / "a/b/c/", 0777);
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
}

TEST(ReadRegularFile, ReadsOnlyARegularFileWithinTheLimitAndNeverWaits) {
  TTempDir dir;
  WriteFile(dir / "ok", "0123456789");
  EXPECT_EQ(ReadRegularFile(dir / "ok", 10), "0123456789");
  EXPECT_EQ(ErrorOf([&] { ReadRegularFile(dir / "ok", 9); }), TFileProblem::TooLarge);
  EXPECT_EQ(ErrorOf([&] { ReadRegularFile(dir / "missing", 10); }), std::errc::no_such_file_or_directory);
  EXPECT_EQ(ErrorOf([&] { ReadRegularFile(dir.Path().string(), 10); }), std::errc::is_a_directory);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(ErrorOf([&] { ReadRegularFile(dir / "pipe", 10); }), TFileProblem::NamedPipe);
  EXPECT_EQ(ErrorOf([&] { ReadRegularFile("/dev/zero", 10); }), TFileProblem::CharacterDevice);
}

}  // namespace

namespace {

// A save that may only make a new file leaves every taken name alone, whatever holds it, on both roads.
TEST_P(WriteRoadTest, WithoutReplacingATakenNameIsLeftAlone) {
  TTempDir dir;
  TWriteOptions options = Options();
  options.ReplaceExisting = false;
  ReplaceFileContents(dir / "new.png", "strip", options);
  EXPECT_EQ(ReadFileContents(dir / "new.png"), "strip");

  WriteFile(dir / "mine.png", "the user's own picture");
  fs::create_symlink("nowhere.png", dir / "dangling.png");
  fs::create_symlink("mine.png", dir / "link.png");
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.png");
  const std::set<std::string> before = Names(dir);
  for (const char* name : {"new.png", "mine.png", "dangling.png", "link.png", "pipe.png"}) {
    EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(dir / name, "other", options); }), std::errc::file_exists) << name;
  }
  EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(dir / "folder.png", "other", options); }), std::errc::is_a_directory);
  EXPECT_EQ(Names(dir), before);  // nothing made, not even the dangling link's target, and no short name left
  EXPECT_EQ(ReadFileContents(dir / "new.png"), "strip");
  EXPECT_EQ(ReadFileContents(dir / "mine.png"), "the user's own picture");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
}

}  // namespace
