#include "codec/SvgDraw.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/Errors.h"
#include "codec/DecodeCommon.h"
#include "codec/SvgProtocol.h"
#include "files/SafeFile.h"

extern char** environ;

namespace {

// The helper's exit code when its program went away or spoke out of turn (src/svg/main.cpp).
constexpr int kHelperProtocolExit = 3;
// What the helper's standard error keeps for the verdict on an abnormal end.
constexpr std::size_t kMessagesKept = 4096;
constexpr int kPollMilliseconds = 50;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

bool Mentions(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

// A message on the helper's standard error that tells an allocation failed: Rust's and GLib's.
bool RanOutOfMemory(const std::string& messages) {
  return Mentions(messages, "memory allocation of") || Mentions(messages, "failed to allocate") ||
         Mentions(messages, "out of memory") || Mentions(messages, "Cannot allocate memory");
}

}  // namespace

std::string DefaultSvgHelper() {
  static const std::string helper = [] {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string program(path, static_cast<std::size_t>(n));
    const auto slash = program.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return program.substr(0, slash) + "/../libexec/brenvale/brenvale-svg";
  }();
  return helper;
}

TSvgHelperRun::TSvgHelperRun(const std::string& xml, const TSvgDrawOptions& options,
                             const std::function<bool()>* cancelled)
    : options_(options), cancelled_(cancelled != nullptr && *cancelled ? cancelled : nullptr) {
  Start();
  try {
    svgproto::TDocumentHeader header{{}, xml.size()};
    std::memcpy(header.Magic, svgproto::kMagic, sizeof header.Magic);
    Send(&header, sizeof header);
    Send(xml.data(), xml.size());
    svgproto::TLoadReply reply{};
    Receive(&reply, sizeof reply);
    std::string message(std::min<std::uint32_t>(reply.MessageLength, 1 << 16), '\0');
    Receive(message.data(), message.size());
    if (reply.Status == svgproto::kOutOfMemory) {
      Stop("The SVG drawing needed more than " + std::to_string(options_.DataBytes >> 20) +
           " MiB of memory and was stopped.");
    }
    if (reply.Status != svgproto::kOk) {
      Kill();
      ThrowDamagedError("SVG", message);
    }
    if (reply.Source != svgproto::kSizeNone && std::isfinite(reply.Width) && std::isfinite(reply.Height) &&
        reply.Width > 0 && reply.Height > 0) {
      natural_ = {reply.Width, reply.Height, reply.Source == svgproto::kSizeAttributes};
    }
  } catch (...) {
    Kill();
    throw;
  }
}

TSvgHelperRun::~TSvgHelperRun() {
  Kill();
}

void TSvgHelperRun::Start() {
  if (options_.Helper.empty() || ::access(options_.Helper.c_str(), X_OK) != 0) {
    throw EImageError(std::string("SVG pictures are drawn by the ") + kSvgPackage +
                      " package, which is not installed (sudo apt install " + kSvgPackage + ").");
  }
  // Sockets rather than pipes: a write to a helper that has gone away then fails with EPIPE instead of raising
  // SIGPIPE in a window that does not ignore it.
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  const auto closeAll = [&] {
    for (int* pair : {input, output, errors}) {
      for (int i = 0; i < 2; ++i) {
        if (pair[i] >= 0) ::close(pair[i]);
        pair[i] = -1;
      }
    }
  };
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
    const int error = errno;
    closeAll();
    throw EImageError("The SVG drawing helper could not be started. " + SystemErrorText(error));
  }

  // The helper draws on one thread (librsvg's filters would otherwise start one a core, each with its own heap
  // arena counted against the address space).
  std::vector<std::string> settings = {"RAYON_NUM_THREADS=1", "MALLOC_ARENA_MAX=1"};
  std::vector<char*> environment;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "RAYON_NUM_THREADS=", 18) != 0 && std::strncmp(*e, "MALLOC_ARENA_MAX=", 17) != 0) {
      environment.push_back(*e);
    }
  }
  for (std::string& s : settings) environment.push_back(s.data());
  environment.push_back(nullptr);
  std::string program = options_.Helper;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    closeAll();
    throw EImageError("The SVG drawing helper could not be started. " + SystemErrorText(spawned));
  }
  pid_ = pid;
  wallStart_ = Now();
  ::close(input[1]);
  ::close(output[1]);
  ::close(errors[1]);
  input_ = input[0];
  output_ = output[0];
  errors_ = errors[0];
  for (const int fd : {input_, output_, errors_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  // The limits hold before the helper has read a byte of the document: until then it only waits for it.
  const auto cpu = static_cast<rlim_t>(std::ceil(std::max(options_.ProcessorSeconds, 0.0))) + 1;
  const rlimit limits[] = {{options_.AddressSpaceBytes, options_.AddressSpaceBytes},
                           {options_.DataBytes, options_.DataBytes},
                           {cpu, cpu + 1},
                           {0, 0}};
  const int resources[] = {RLIMIT_AS, RLIMIT_DATA, RLIMIT_CPU, RLIMIT_CORE};
  for (std::size_t i = 0; i < std::size(resources); ++i) {
    if (::prlimit(pid_, static_cast<__rlimit_resource>(resources[i]), &limits[i], nullptr) != 0) {
      const int error = errno;
      Kill();
      throw EImageError("The SVG drawing helper could not be limited. " + SystemErrorText(error));
    }
  }
}

void TSvgHelperRun::Kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  for (int* fd : {&input_, &output_, &errors_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void TSvgHelperRun::Stop(const std::string& message) {
  Kill();
  throw EImageError(message);
}

void TSvgHelperRun::Wait(int fd, short events) {
  clockid_t clock{};
  const bool haveClock = pid_ > 0 && ::clock_getcpuclockid(pid_, &clock) == 0;
  const std::string outOfTime =
      "The SVG drawing took more than " + Seconds(options_.ProcessorSeconds) + " s of processor time and was stopped.";
  for (;;) {
    if (cancelled_ != nullptr && (*cancelled_)()) {
      Kill();
      throw ELoadCancelled();
    }
    timespec used{};
    if (haveClock && ::clock_gettime(clock, &used) == 0 &&
        static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9 > options_.ProcessorSeconds) {
      Stop(outOfTime);
    }
    if (Now() - wallStart_ > options_.WallSeconds) {
      Stop("The SVG drawing took more than " + Seconds(options_.WallSeconds) + " s and was stopped.");
    }
    pollfd p[2] = {{fd, events, 0}, {errors_, POLLIN, 0}};
    const int n = ::poll(p, errors_ >= 0 ? 2 : 1, kPollMilliseconds);
    if (n < 0 && errno != EINTR) Ended();
    if (n <= 0) continue;
    if (errors_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t got = ::read(errors_, buffer, sizeof buffer);
      if (got > 0) {
        messages_.append(buffer, static_cast<std::size_t>(got));
        if (messages_.size() > 2 * kMessagesKept) messages_.erase(0, messages_.size() - kMessagesKept);
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(errors_);
        errors_ = -1;
      }
    }
    if ((p[0].revents & (events | POLLHUP | POLLERR | POLLNVAL)) != 0) return;
  }
}

void TSvgHelperRun::Send(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    Wait(input_, POLLOUT);
    const ssize_t n = ::send(input_, p, std::min<std::size_t>(size, 1 << 20), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      Ended();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void TSvgHelperRun::Receive(void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    Wait(output_, POLLIN);
    const ssize_t n = ::read(output_, p, std::min<std::size_t>(size, 1 << 20));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) Ended();
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void TSvgHelperRun::Ended() {
  // The helper has closed its end or died: take its verdict, reading what it said on the way out.
  int status = 0;
  const double deadline = Now() + 1.0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (Now() > deadline) ::kill(pid_, SIGKILL);  // it closed its output but lingers
    if (errors_ >= 0) {
      char buffer[4096];
      const ssize_t got = ::read(errors_, buffer, sizeof buffer);
      if (got > 0) messages_.append(buffer, static_cast<std::size_t>(got));
    }
    ::usleep(2000);
  }
  if (errors_ >= 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(errors_, buffer, sizeof buffer)) > 0) messages_.append(buffer, static_cast<std::size_t>(got));
  }
  pid_ = -1;
  Kill();
  const std::string outOfMemory = "The SVG drawing needed more than " + std::to_string(options_.DataBytes >> 20) +
                                  " MiB of memory and was stopped.";
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU || signal == SIGKILL) {
      throw EImageError("The SVG drawing took more than " + Seconds(options_.ProcessorSeconds) +
                        " s of processor time and was stopped.");
    }
    if (RanOutOfMemory(messages_)) throw EImageError(outOfMemory);
    throw EImageError("The SVG drawing helper ended unexpectedly (signal " + std::to_string(signal) + ").");
  }
  if (RanOutOfMemory(messages_)) throw EImageError(outOfMemory);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != kHelperProtocolExit && code != 0) {
    // librsvg gave up on the document (a panic prints its reason last).
    std::string reason = messages_;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    const auto line = reason.find_last_of('\n');
    if (line != std::string::npos) reason = reason.substr(line + 1);
    ThrowDamagedError("SVG", reason);
  }
  throw EImageError("The SVG drawing helper ended unexpectedly (exit status " + std::to_string(code) + ").");
}

void TSvgHelperRun::Draw(TSize size, const TRect& region, const std::function<void(int, const TColor32*)>& row) {
  Draw(size, region, options_.BandPixels, row);
}

void TSvgHelperRun::Draw(TSize size, const TRect& region, std::uint64_t bandPixels,
                         const std::function<void(int, const TColor32*)>& row) {
  if (region.Width() <= 0 || region.Height() <= 0) return;
  const svgproto::TDrawRequest request{svgproto::kDraw,
                                       static_cast<std::uint32_t>(size.cx),
                                       static_cast<std::uint32_t>(size.cy),
                                       static_cast<std::uint32_t>(region.Left),
                                       static_cast<std::uint32_t>(region.Top),
                                       static_cast<std::uint32_t>(region.Width()),
                                       static_cast<std::uint32_t>(region.Height()),
                                       static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bandPixels, 1, 1u << 30))};
  Send(&request, sizeof request);
  const auto width = static_cast<std::size_t>(region.Width());
  std::vector<TColor32> band;
  for (int y = region.Top; y < region.Bottom;) {
    svgproto::TBandReply reply{};
    Receive(&reply, sizeof reply);
    if (reply.Status != svgproto::kOk) {
      std::string message(std::min<std::uint32_t>(reply.Count, 1 << 16), '\0');
      Receive(message.data(), message.size());
      if (reply.Status == svgproto::kOutOfMemory) {
        Stop("The SVG drawing needed more than " + std::to_string(options_.DataBytes >> 20) +
             " MiB of memory and was stopped.");
      }
      Kill();
      ThrowDamagedError("SVG", message);
    }
    const int rows =
        static_cast<int>(std::min<std::uint32_t>(reply.Count, static_cast<std::uint32_t>(region.Bottom - y)));
    if (rows <= 0) Stop("The SVG drawing helper ended unexpectedly (it sent an empty band).");
    band.resize(width * static_cast<std::size_t>(rows));
    Receive(band.data(), band.size() * sizeof(TColor32));
    for (int i = 0; i < rows; ++i) row(y + i, band.data() + static_cast<std::size_t>(i) * width);
    y += rows;
  }
}

TBitmap32 TSvgHelperRun::DrawWhole(TSize size) {
  TBitmap32 picture(size.cx, size.cy);
  const auto bytes = static_cast<std::size_t>(size.cx) * sizeof(TColor32);
  const std::uint64_t area = static_cast<std::uint64_t>(size.cx) * static_cast<std::uint64_t>(size.cy);
  Draw(size, {0, 0, size.cx, size.cy}, area <= options_.WholeDrawingPixels ? area : options_.BandPixels,
       [&picture, bytes](int y, const TColor32* pixels) { std::memcpy(picture.ScanLine(y), pixels, bytes); });
  return picture;
}
