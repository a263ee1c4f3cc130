#include "SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void ThrowErrno(int error) {
  throw std::system_error(error, std::generic_category());
}

// Closes a descriptor and removes a temporary file unless released.
class TTempFile {
 public:
  TTempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  ~TTempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void Release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

std::string ResolveLinks(const std::string& path) {
  // Follow a chain of symbolic links so that the link stays and its target gets the new content.
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), PATH_MAX);
    if (n < 0) ThrowErrno(errno);
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    if (!target.empty() && target[0] != '/') {
      const auto slash = current.find_last_of('/');
      if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
    }
    current = target;
  }
  ThrowErrno(ELOOP);
}

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view data) {
  const std::string target = ResolveLinks(path);

  mode_t mode = 0666 & ~[] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
    // A file the user may not write stays as it is, even though the folder would allow replacing it.
    const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) ThrowErrno(errno);
    ::close(probe);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    ThrowErrno(errno);
  }

  std::string pattern = target + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) ThrowErrno(errno);
  TTempFile temp(fd, name.data());

  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(temp.Fd(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(temp.Fd(), mode) != 0) ThrowErrno(errno);
  if (::fsync(temp.Fd()) != 0) ThrowErrno(errno);
  if (temp.Close() != 0) ThrowErrno(errno);
  if (::rename(temp.Path().c_str(), target.c_str()) != 0) ThrowErrno(errno);
  temp.Release();
}

std::string ReadFileContents(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) ThrowErrno(errno);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ThrowErrno(error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::string SystemErrorText(int error) {
  return std::generic_category().message(error);
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (n <= 0) return ".";
  std::string exe(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = exe.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}
