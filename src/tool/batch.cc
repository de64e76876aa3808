#include "tool/batch.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "io/paths.h"
#include "io/progress.h"
#include "tool/batch_files.h"
#include "tool/jobs.h"

namespace dnc {

namespace {

// Past this size the streams give a file to their threads (the first MiB
// is coded on the calling thread): such a file runs alone.
constexpr uint64_t largeFileBytes = 1 << 20;

// The progress line's timing, as for one file.
constexpr double lineDelay = 1.0;
constexpr double lineInterval = 0.25;

// The processors in the affinity mask, as the streams count them (the
// tools reach the library through its public headers only).
unsigned processorsAvailable() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

double now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lets many small files run at once, and a large one alone: it waits for
// the small ones that run to end, and none starts until it has ended.
class Gate {
 public:
  void enter(bool large) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (large) {
      ++largeWaiting_;
      changed_.wait(lock, [this] { return !largeRunning_ && small_ == 0; });
      --largeWaiting_;
      largeRunning_ = true;
    } else {
      changed_.wait(lock,
                    [this] { return !largeRunning_ && largeWaiting_ == 0; });
      ++small_;
    }
  }
  void leave(bool large) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (large) {
        largeRunning_ = false;
      } else {
        --small_;
      }
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned small_ = 0;
  unsigned largeWaiting_ = 0;
  bool largeRunning_ = false;
};

// What became of one file: its messages, kept until its turn to be printed.
struct Outcome {
  Transcript transcript;
  bool failed = false;
  bool passedOver = false;
  bool outOfMemory = false;
  std::atomic<bool> done{false};
};

class Batch {
 public:
  Batch(const Messages& messages, const BatchOptions& options)
      : messages_(messages), options_(options) {}
  // Where run() ends early (out of memory), the workers take no more files
  // and end with those they have.
  ~Batch() {
    nextFile_ = files_.size();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  int run();

 private:
  void work();
  void runFile(const BatchFile& file, Outcome* outcome);
  bool runJob(const BatchFile& file, const Messages& messages);
  bool isOtherInput(const std::string& output, const struct stat& own) const;
  void report(size_t index, bool* printedBlock);
  size_t startWorkers(size_t files);

  const Messages& messages_;
  const BatchOptions& options_;
  std::vector<BatchFile> files_;
  std::unique_ptr<Outcome[]> outcomes_;
  std::set<std::pair<dev_t, ino_t>> inputs_;
  std::atomic<size_t> nextFile_{0};
  std::atomic<uint64_t> filesDone_{0};
  std::atomic<uint64_t> bytesRead_{0};
  Gate gate_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::thread> workers_;
};

void Batch::work() {
  for (;;) {
    const size_t i = nextFile_.fetch_add(1);
    if (i >= files_.size()) return;
    Outcome& outcome = outcomes_[i];
    try {
      runFile(files_[i], &outcome);
    } catch (const std::bad_alloc&) {
      outcome.outOfMemory = true;
      outcome.failed = true;
    }
    if (!outcome.passedOver) ++filesDone_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outcome.done = true;
    }
    finished_.notify_one();
  }
}

void Batch::runFile(const BatchFile& file, Outcome* outcome) {
  const Messages messages(messages_.tool(), &outcome->transcript);
  if (!file.error.empty()) {
    messages.error(file.path + ": " + file.error);
    outcome->failed = true;
  } else if (!file.note.empty()) {
    messages.note(file.path + ": " + file.note);
    outcome->passedOver = true;
  } else {
    const bool large = file.size > largeFileBytes;
    gate_.enter(large);
    outcome->failed = !runJob(file, messages);
    gate_.leave(large);
  }
}

bool Batch::isOtherInput(const std::string& output,
                         const struct stat& own) const {
  struct stat st;
  return ::stat(output.c_str(), &st) == 0 &&
         !(st.st_dev == own.st_dev && st.st_ino == own.st_ino) &&
         inputs_.contains({st.st_dev, st.st_ino});
}

// Runs the file's job and says how it went; true when it did not fail.
bool Batch::runJob(const BatchFile& file, const Messages& messages) {
  // A named pipe that took the file's place must not stop the run; a link
  // that took the place of a file found in a folder is not followed.
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                                               (file.found ? O_NOFOLLOW : 0));
  if (fd < 0) {
    messages.error(file.path + ": " + std::strerror(errno));
    return false;
  }
  struct stat st;
  const bool statted = ::fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    const std::string why = !statted ? std::strerror(errno)
                                     : "is " + kindOfFile(st.st_mode) +
                                           ", not a regular file; ignored";
    ::close(fd);
    messages.error(file.path + ": " + why);
    return false;
  }
  if (!file.output.empty() && isOtherInput(file.output, st)) {
    ::close(fd);
    messages.error(file.output +
                   ": is also an input of this run; it is left as it is");
    return false;
  }
  FileJob job = fileJobFor(messages.tool(), options_.mode, file.path,
                           file.output.empty() ? "" : file.output);
  job.from = InputFrom::descriptor;
  job.inputFd = fd;
  job.replaceOutput = options_.job.force;
  // The output is made like its input, as gzip makes it.
  FileAttributes attributes;
  attributes.mode = st.st_mode & 0777;
  attributes.setOwner = st.st_uid != ::geteuid() || st.st_gid != ::getegid();
  attributes.owner = st.st_uid;
  attributes.group = st.st_gid;
  attributes.setModified = true;
  attributes.modified = st.st_mtim;
  job.outputAttributes = attributes;
  job.bytesRead = &bytesRead_;
  switch (options_.mode) {
    case JobMode::encrypt:
      return runEncrypt(messages, job, options_.encryptKey) == 0;
    case JobMode::info:
      return runDescribe(messages, job, options_.job.decode.key,
                         "file: " + file.path) == 0;
    case JobMode::check:
      if (runDecryptJob(messages, job, options_.job) != 0) return false;
      messages.outLine(file.path + ": well-formed");
      return true;
    default:
      return runDecryptJob(messages, job, options_.job) == 0;
  }
}

void Batch::report(size_t index, bool* printedBlock) {
  Outcome& outcome = outcomes_[index];
  // Each description of --info is a block of lines, one blank line between
  // two.
  if (options_.mode == JobMode::info && outcome.transcript.hasOutput()) {
    if (*printedBlock) std::fputc('\n', stdout);
    *printedBlock = true;
  }
  outcome.transcript.print();
  outcome.transcript = Transcript();
  if (outcome.outOfMemory) {
    messages_.error(files_[index].path + ": out of memory");
  }
}

size_t Batch::startWorkers(size_t files) {
  const size_t wanted =
      std::min<size_t>({processorsAvailable(), maxStreamThreads, files});
  for (size_t i = 0; i < wanted; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  return workers_.size();
}

int Batch::run() {
  files_ = gatherBatchFiles(options_.inputs, options_.recursive, options_.mode,
                            options_.suffix);
  outcomes_ = std::make_unique<Outcome[]>(files_.size());
  // The files passed over with a note are not counted among the files.
  uint64_t bytes = 0;
  size_t counted = 0;
  for (const BatchFile& f : files_) {
    counted += f.note.empty();
    if (!f.error.empty() || !f.note.empty()) continue;
    inputs_.insert({f.device, f.inode});
    bytes += f.size;
  }
  const ProgressOptions lineOptions =
      terminalProgress(messages_.tool(), -1, options_.job.progress);
  ProgressLine line(lineOptions.fd, lineOptions.label, lineOptions.width);
  // Without threads to be had, the files are run first and reported after.
  if (startWorkers(files_.size()) == 0) work();
  const double start = now();
  double nextDraw = start + lineDelay;
  bool printedBlock = false;
  size_t failed = 0;
  for (size_t next = 0; next < files_.size();) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto ready = [&] { return outcomes_[next].done.load(); };
      if (line.drawsNothing()) {
        finished_.wait(lock, ready);
      } else {
        finished_.wait_for(
            lock, std::chrono::duration<double>(nextDraw - now()), ready);
      }
    }
    for (; next < files_.size() && outcomes_[next].done; ++next) {
      line.erase();
      failed += outcomes_[next].failed;
      report(next, &printedBlock);
    }
    const double t = now();
    if (!line.drawsNothing() && t >= nextDraw && next < files_.size()) {
      std::fflush(stdout);
      line.draw(formatBatchProgress(filesDone_, counted, bytesRead_, bytes,
                                    t - start));
      nextDraw = t + lineInterval;
    }
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  line.erase();
  if (failed != 0) {
    messages_.note(
        std::to_string(failed) + " of " + std::to_string(counted) +
        (counted == 1 ? " file " : " files ") +
        (options_.job.decode.salvage ? "failed or had faults" : "failed"));
  }
  if (!messages_.flushStdout()) return 1;
  return failed != 0 ? 1 : 0;
}

}  // namespace

std::string formatBatchProgress(uint64_t filesDone, uint64_t files,
                                uint64_t bytesDone, uint64_t bytes,
                                double seconds) {
  return std::to_string(filesDone) + " of " + std::to_string(files) +
         (files == 1 ? " file, " : " files, ") +
         formatProgress(bytesDone, bytes, seconds);
}

int runBatch(const Messages& messages, const BatchOptions& options) {
  return Batch(messages, options).run();
}

}  // namespace dnc
