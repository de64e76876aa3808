#include "tool/batch_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/paths.h"

namespace dnc {

namespace {

bool endsWith(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name after the last '/'.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Gatherer {
 public:
  Gatherer(bool recursive, JobMode mode, const std::string& suffix)
      : recursive_(recursive), mode_(mode), suffix_(suffix) {}

  void named(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      failed(path, std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
      if (recursive_) {
        folder(path);
      } else {
        failed(path, "is a folder; ignored without -r");
      }
    } else if (!S_ISREG(st.st_mode)) {
      failed(path,
             "is " + kindOfFile(st.st_mode) + ", not a regular file; ignored");
    } else {
      file(path, st, false);
    }
  }

  std::vector<BatchFile> take() { return std::move(files_); }

 private:
  void failed(const std::string& path, const std::string& why) {
    BatchFile f;
    f.path = path;
    f.error = why;
    files_.push_back(std::move(f));
  }

  void passedOver(const std::string& path, const std::string& why) {
    BatchFile f;
    f.path = path;
    f.found = true;
    f.note = why;
    files_.push_back(std::move(f));
  }

  void file(const std::string& path, const struct stat& st, bool found) {
    BatchFile f;
    f.path = path;
    f.found = found;
    f.size = static_cast<uint64_t>(st.st_size);
    f.device = st.st_dev;
    f.inode = st.st_ino;
    if (mode_ == JobMode::encrypt || mode_ == JobMode::decrypt) {
      f.output = batchOutputName(mode_, path, suffix_, &f.error);
    }
    files_.push_back(std::move(f));
  }

  // The folder's names are read whole and the folder closed before its
  // subfolders are opened, so that a deep tree holds no descriptors.
  void folder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
      failed(path, std::strerror(errno));
      return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
      failed(path, std::strerror(readError));
      return;
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (const std::string& name : names) found(prefix + name, name);
  }

  void found(const std::string& path, const std::string& name) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      failed(path, std::strerror(errno));
      return;
    }
    const bool taken = takesFoundName(mode_, name, suffix_);
    if (S_ISDIR(st.st_mode)) {
      folder(path);
    } else if (S_ISREG(st.st_mode)) {
      if (taken) file(path, st, true);
    } else if (S_ISLNK(st.st_mode)) {
      struct stat target;
      const bool toFolder =
          ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
      if (taken || toFolder) {
        passedOver(path, std::string("is a symbolic link") +
                             (toFolder ? " to a folder" : "") +
                             "; not followed under -r");
      }
    } else if (taken) {
      passedOver(path, "is " + kindOfFile(st.st_mode) +
                           ", not a regular file; passed over");
    }
  }

  const bool recursive_;
  const JobMode mode_;
  const std::string& suffix_;
  std::vector<BatchFile> files_;
};

}  // namespace

std::string batchOutputName(JobMode mode, const std::string& path,
                            const std::string& suffix, std::string* why) {
  if (mode == JobMode::encrypt) {
    if (endsWith(path, suffix)) {
      *why = "already ends in " + suffix + "; ignored";
      return std::string();
    }
    return path + suffix;
  }
  if (!endsWith(path, suffix)) {
    *why = "does not end in " + suffix + "; ignored";
    return std::string();
  }
  if (baseName(path).size() == suffix.size()) {
    *why = "has no name before " + suffix + "; ignored";
    return std::string();
  }
  return path.substr(0, path.size() - suffix.size());
}

bool takesFoundName(JobMode mode, const std::string& name,
                    const std::string& suffix) {
  const bool suffixed = endsWith(name, suffix);
  return mode == JobMode::encrypt ? !suffixed
                                  : suffixed && name.size() > suffix.size();
}

std::vector<BatchFile> gatherBatchFiles(
    const std::vector<std::string>& operands, bool recursive, JobMode mode,
    const std::string& suffix) {
  Gatherer gatherer(recursive, mode, suffix);
  for (const std::string& operand : operands) gatherer.named(operand);
  return gatherer.take();
}

}  // namespace dnc
