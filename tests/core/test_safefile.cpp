// The careful write routine behind every save, and the bounded reads.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "CoreTestSupport.h"
#include "base/Errors.h"
#include "files/SafeFile.h"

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

// Turns the kernel's protection of links in sticky folders on for a while, and back as it was.
class TProtectedSymlinks {
 public:
  TProtectedSymlinks() {
    std::ifstream in(kPath);
    in >> old_;
    on_ = old_ == "1" || (::geteuid() == 0 && Set("1"));
  }
  ~TProtectedSymlinks() {
    if (old_ != "1" && on_) Set(old_);
  }
  bool On() const { return on_; }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
  static bool Set(const std::string& value) {
    std::ofstream out(kPath);
    out << value << '\n';
    out.close();
    return out.good();
  }
  std::string old_;
  bool on_ = false;
};

// A link planted by another user in a sticky world-writable folder (/tmp, say) is followed only where the kernel
// would follow it: with fs.protected_symlinks on, root's save is refused as open(2) refuses it, whether the link
// points at an existing file or nowhere. The same links made by the saving user itself are followed.
TEST(ReplaceFileContents, FollowsALinkOnlyWhereTheKernelWould) {
  TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string sticky = dir / "tmp";
  ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string victim = dir / "victim";
  WriteFile(victim, "precious");
  const std::string nowhere = dir / "created-by-the-link";
  const int planted = AsNobody([&] {
    return ::symlink(victim.c_str(), (sticky + "/bait.png").c_str()) == 0 &&
                   ::symlink(nowhere.c_str(), (sticky + "/dangling.png").c_str()) == 0
               ? 0
               : 1;
  });
  if (planted != 0) GTEST_SKIP() << "cannot make a link as another user (needs root and the user nobody)";
  const TProtectedSymlinks protection;
  if (!protection.On()) GTEST_SKIP() << "cannot turn fs.protected_symlinks on here";

  for (const std::string& link : {sticky + "/bait.png", sticky + "/dangling.png"}) {
    const int opened = ::open(link.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    const int openError = errno;
    if (opened >= 0) ::close(opened);
    ASSERT_LT(opened, 0) << "the kernel follows " << link;
    EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(link, "strip"); }), std::error_code(openError, std::generic_category()))
        << link;
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_EQ(ReadFileContents(victim), "precious");
  EXPECT_FALSE(fs::exists(nowhere));

  // Root's own links in the same folder are followed: the victim is written, the dangling link's file is made.
  fs::create_symlink(victim, sticky + "/own.png");
  fs::create_symlink(nowhere, sticky + "/own-dangling.png");
  ReplaceFileContents(sticky + "/own.png", "strip");
  ReplaceFileContents(sticky + "/own-dangling.png", "new strip");
  EXPECT_EQ(ReadFileContents(victim), "strip");
  EXPECT_EQ(ReadFileContents(nowhere), "new strip");
  EXPECT_TRUE(fs::is_symlink(sticky + "/own-dangling.png"));
}

// Links the kernel follows, where it can or cannot: a dangling link gets its file made (and keeps being the link),
// one into a missing folder or in a loop fails as open(2) does, and nothing is left behind on any of them.
TEST(ReplaceFileContents, FollowsDanglingLinksAsOpenWithCreateDoes) {
  TTempDir dir;
  fs::create_symlink("made.png", dir / "dangling.png");
  ReplaceFileContents(dir / "dangling.png", "strip");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
  EXPECT_EQ(ReadFileContents(dir / "made.png"), "strip");
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(StatOf(dir / "made.png").st_mode & 07777, 0666u & ~mask);

  fs::create_symlink("missing/x.png", dir / "into-nothing.png");
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(dir / "into-nothing.png", "x"); }), std::errc::no_such_file_or_directory);
  EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(dir / "loop-a", "x"); }), std::errc::too_many_symbolic_link_levels);
  // A dangling link whose new file cannot take the data: the file made for it goes again.
  fs::create_symlink("full.png", dir / "to-full.png");
  {
    const TFileSizeLimit limit(16);
    EXPECT_EQ(ErrorOf([&] { ReplaceFileContents(dir / "to-full.png", Content(5000, 'f')); }),
              std::errc::file_too_large);
  }
  EXPECT_EQ(Names(dir),
            (std::set<std::string>{"dangling.png", "made.png", "into-nothing.png", "loop-a", "loop-b", "to-full.png"}));
}

// The in-place road (a file with several links) serialises its writers: a second save waits for the first to
// end, so the file always ends as one writer's complete bytes. Each writer looks at the file between its write
// and its flush, after a pause that leaves the other every chance to write.
TEST(ReplaceFileContents, TwoInPlaceWritersNeverMix) {
  TTempDir dir;
  const std::string path = dir / "strip.png";
  WriteFile(path, Content(20000, 'o'));
  ASSERT_EQ(::link(path.c_str(), (dir / "other.png").c_str()), 0);
  static thread_local const std::string* mine = nullptr;
  std::atomic<int> mixed{0};
  SetInPlaceFaultForTesting([&](TInPlaceStep step) {
    if (step == TInPlaceStep::Flush) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (ReadFileContents(path) != *mine) ++mixed;
    }
    return 0;
  });
  const std::string a = Content(30000, 'a');
  const std::string b = Content(10000, 'b');
  const auto writer = [&](const std::string& data) {
    mine = &data;
    for (int round = 0; round < 3; ++round) ReplaceFileContents(path, data);
  };
  std::thread first(writer, std::cref(a));
  std::thread second(writer, std::cref(b));
  first.join();
  second.join();
  SetInPlaceFaultForTesting({});
  EXPECT_EQ(mixed, 0) << "a writer's bytes changed between its write and its flush";
  const std::string final = ReadFileContents(dir / "other.png");
  EXPECT_TRUE(final == a || final == b);
}

// A failure at any step of an in-place write leaves the old bytes: before the new ones are written, or put back
// from the copy kept aside after they were.
struct TInPlaceFailure {
  const char* Name;
  TInPlaceStep Step;
  std::size_t NewSize;
};

void PrintTo(const TInPlaceFailure& failure, std::ostream* out) {
  *out << failure.Name;
}

class InPlaceFailureTest : public ::testing::TestWithParam<TInPlaceFailure> {};

TEST_P(InPlaceFailureTest, LeavesTheOldBytes) {
  TTempDir dir;
  const std::string path = dir / "strip.png";
  const std::string old = Content(4000, 'o');
  WriteFile(path, old);
  ASSERT_EQ(::link(path.c_str(), (dir / "other.png").c_str()), 0);
  const TInPlaceStep failing = GetParam().Step;
  SetInPlaceFaultForTesting([failing](TInPlaceStep step) { return step == failing ? EIO : 0; });
  const std::error_code error = ErrorOf([&] { ReplaceFileContents(path, Content(GetParam().NewSize, 'n')); });
  SetInPlaceFaultForTesting({});
  EXPECT_EQ(error, std::errc::io_error);
  EXPECT_EQ(ReadFileContents(dir / "other.png"), old);
  EXPECT_EQ(Names(dir), (std::set<std::string>{"strip.png", "other.png"}));
}

INSTANTIATE_TEST_SUITE_P(Steps, InPlaceFailureTest,
                         ::testing::Values(TInPlaceFailure{"Lock", TInPlaceStep::Lock, 6000},
                                           TInPlaceFailure{"Backup", TInPlaceStep::Backup, 6000},
                                           TInPlaceFailure{"Reserve", TInPlaceStep::Reserve, 6000},
                                           TInPlaceFailure{"Write", TInPlaceStep::Write, 6000},
                                           TInPlaceFailure{"TruncateAfterWrite", TInPlaceStep::Truncate, 1000},
                                           TInPlaceFailure{"FlushLonger", TInPlaceStep::Flush, 6000},
                                           TInPlaceFailure{"FlushShorter", TInPlaceStep::Flush, 1000}),
                         TCaseName());

// A file too large to keep aside in memory cannot be put back, so the in-place road refuses it untouched.
TEST(ReplaceFileContents, RefusesAnInPlaceWriteItCouldNotUndo) {
  TTempDir dir;
  const std::string path = dir / "huge.png";
  WriteFile(path, "head");
  ASSERT_EQ(::truncate(path.c_str(), (off_t{64} << 20) + 1), 0);  // sparse: costs no disk
  ASSERT_EQ(::link(path.c_str(), (dir / "other.png").c_str()), 0);
  const std::error_code error = ErrorOf([&] { ReplaceFileContents(path, "strip"); });
  EXPECT_EQ(error, TFileProblem::InPlaceTooLarge);
  EXPECT_NE(error.message().find("64 MiB"), std::string::npos) << error.message();
  EXPECT_EQ(StatOf(path).st_size, (off_t{64} << 20) + 1);
  char head[4] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::read(fd, head, 4), 4);
  ::close(fd);
  EXPECT_EQ(std::string(head, 4), "head");
}

// What cat reads, within a limit: a regular file, a pipe through /dev/fd (process substitution), a named pipe whose
// writer comes late or leaves without a word, /dev/null. A folder, a terminal, or an endless device are refused.
TEST(ReadStreamFile, ReadsWhatCatReads) {
  TTempDir dir;
  WriteFile(dir / "plain.ini", "[frames]\n");
  EXPECT_EQ(ReadStreamFile(dir / "plain.ini", 100), "[frames]\n");
  EXPECT_EQ(ReadStreamFile("/dev/null", 100), "");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  ::close(fds[1]);
  EXPECT_EQ(ReadStreamFile("/dev/fd/" + std::to_string(fds[0]), 100), "piped");
  ::close(fds[0]);

  const std::string fifo = dir / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& sent : {std::string("late writer"), std::string()}) {
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      WriteAll(fd, sent);
      ::close(fd);
    });
    EXPECT_EQ(ReadStreamFile(fifo, 100), sent);
    writer.join();
  }

  EXPECT_EQ(ErrorOf([&] { ReadStreamFile("/dev/zero", 1 << 20); }), TFileProblem::TooLarge);
  EXPECT_EQ(ErrorOf([&] { ReadStreamFile(dir / "plain.ini", 5); }), TFileProblem::TooLarge);
  EXPECT_EQ(ErrorOf([&] { ReadStreamFile(dir.Path().string(), 100); }), std::errc::is_a_directory);
  EXPECT_EQ(ErrorOf([&] { ReadStreamFile(dir / "missing.ini", 100); }), std::errc::no_such_file_or_directory);
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) GTEST_SKIP() << "no terminals here";
  EXPECT_EQ(ErrorOf([&] { ReadStreamFile(::ptsname(terminal), 100); }), TFileProblem::CharacterDevice);
  ::close(terminal);
}

// A reader that can be cancelled never stays in a wait for a pipe: neither for its writer nor for its data.
TEST(OpenForReading, AWaitForAPipeEndsWhenCancelled) {
  TTempDir dir;
  const std::string fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> cancel{false};
  const std::function<bool()> cancelled = [&] { return cancel.load(); };
  auto waiting = std::async(std::launch::async, [&] {
    try {
      OpenForReading(fifo, cancelled);
    } catch (const ELoadCancelled&) {
      return true;
    }
    return false;
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "did not wait";
  cancel = true;
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());

  // A writer that came but sends nothing: the read waits, and ends when cancelled.
  cancel = false;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto reading = std::async(std::launch::async, [&] {
    char byte = 0;
    const long n = ReadWaiting(fds[0], &byte, 1, cancelled);
    return n < 0 ? errno : 0;
  });
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "did not wait";
  cancel = true;
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(reading.get(), ECANCELED);
  ::close(fds[0]);
  ::close(fds[1]);

  // Without a cancel asked for, a writer's data comes through.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    WriteAll(fd, "data");
    ::close(fd);
  });
  cancel = false;
  const TFd file = OpenForReading(fifo, cancelled);
  char buffer[8] = {};
  EXPECT_EQ(ReadWaiting(file.Get(), buffer, sizeof buffer, cancelled), 4);
  writer.join();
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
