#include "io/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "io/posix_error.h"

namespace dnc {

namespace {

// Whether the kernel refuses links in sticky world-writable folders to
// other users (fs.protected_symlinks, on by default).
bool symlinksProtected() {
  std::FILE* f = std::fopen("/proc/sys/fs/protected_symlinks", "re");
  if (f == nullptr) return false;
  int value = 0;
  const bool read = std::fscanf(f, "%d", &value) == 1;
  std::fclose(f);
  return read && value != 0;
}

}  // namespace

int protectedRegularLevel() {
  std::FILE* f = std::fopen("/proc/sys/fs/protected_regular", "re");
  if (f == nullptr) return 2;
  int value = 0;
  const bool read = std::fscanf(f, "%d", &value) == 1;
  std::fclose(f);
  return read ? value : 2;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool namesOpenFile(const std::string& path, int fd) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool sameRegularFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISREG(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status resolveOutput(const std::string& path, std::string* target) {
  std::string name = path;
  for (int links = 0;; ++links) {
    struct stat link;
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      *target = name;
      return Status();
    }
    if (links == 40) return posixError(ErrorCode::writeFailed, "", ELOOP);
    const std::string folder = folderOf(name);
    struct stat dir;
    if (::stat(folder.c_str(), &dir) == 0 &&
        refusesLink(symlinksProtected(), ::geteuid(), link.st_uid, dir.st_uid,
                    dir.st_mode)) {
      return Status(ErrorCode::writeFailed,
                    "is a symbolic link that another user owns in a sticky "
                    "folder that anyone may write; the kernel does not follow "
                    "such links (fs.protected_symlinks)");
    }
    std::vector<char> held(static_cast<size_t>(link.st_size) + 2);
    const ssize_t n = ::readlink(name.c_str(), held.data(), held.size());
    if (n < 0) return posixError(ErrorCode::writeFailed, "", errno);
    if (static_cast<size_t>(n) >= held.size()) {
      return Status(ErrorCode::writeFailed, "the link changed while read");
    }
    const std::string next(held.data(), static_cast<size_t>(n));
    const bool relative = !next.empty() && next[0] != '/';
    name = relative && name.find('/') != std::string::npos ? folder + "/" + next
                                                           : next;
  }
}

bool refusesLink(bool ruleOn, uid_t fsuid, uid_t linkOwner, uid_t folderOwner,
                 mode_t folderMode) {
  return ruleOn && (folderMode & S_ISVTX) != 0 && (folderMode & S_IWOTH) != 0 &&
         linkOwner != fsuid && linkOwner != folderOwner;
}

bool refusesRegular(int level, uid_t fsuid, uid_t fileOwner, uid_t folderOwner,
                    mode_t folderMode) {
  if (level <= 0 || (folderMode & S_ISVTX) == 0 || fileOwner == fsuid ||
      fileOwner == folderOwner) {
    return false;
  }
  return (folderMode & S_IWOTH) != 0 ||
         (level >= 2 && (folderMode & S_IWGRP) != 0);
}

Status replaceRefusal(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    return posixError(ErrorCode::writeFailed, "", EISDIR);
  }
  if (S_ISLNK(st.st_mode)) return Status();
  if (!S_ISREG(st.st_mode)) {
    return Status(ErrorCode::writeFailed,
                  "is " + kindOfFile(st.st_mode) + ", not a regular file");
  }
  struct stat dir;
  if (::stat(folderOf(path).c_str(), &dir) == 0 &&
      refusesRegular(protectedRegularLevel(), ::geteuid(), st.st_uid,
                     dir.st_uid, dir.st_mode)) {
    return Status(ErrorCode::writeFailed,
                  "is a file that another user owns in a sticky folder that "
                  "others may write; the kernel does not open such files for "
                  "writing (fs.protected_regular)");
  }
  return Status();
}

std::string kindOfFile(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

mode_t currentUmask() {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

}  // namespace dnc
