#include "tool/file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "io/fd_stream.h"
#include "io/output_file.h"
#include "io/paths.h"
#include "io/progress.h"

namespace dnc {

namespace {

JobResult failure(JobStep step, Status status) {
  return JobResult{step, std::move(status)};
}

Status reason(const std::string& why) {
  return Status(ErrorCode::writeFailed, why);
}

// Closes the input when the job opened it.
class Input {
 public:
  explicit Input(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~Input() { close(); }
  void close() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool owned_;
};

// Where the output goes and what it gets: the file that the output's name
// leads to (through symbolic links), and the attributes of the older file
// there, or those of a new file.
struct Target {
  std::string path;
  FileAttributes attributes;
};

// Finds the output's file and checks that the job may write it. Returns the
// step that fails, or none.
JobStep findTarget(const FileJob& job, int in, Target* target, Status* why) {
  std::string error;
  if (!resolveOutput(job.output, &target->path, &error)) {
    *why = reason(error);
    return JobStep::createOutput;
  }
  if (namesOpenFile(target->path, in)) return JobStep::sameFile;
  struct stat st;
  if (::stat(target->path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *why = reason(std::strerror(errno));
      return JobStep::createOutput;
    }
    target->attributes.mode = 0666 & ~currentUmask();
    return JobStep::none;
  }
  if (S_ISDIR(st.st_mode)) {
    *why = reason(std::strerror(EISDIR));
    return JobStep::createOutput;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = reason("is " + kindOfFile(st.st_mode) + ", not a regular file");
    return JobStep::createOutput;
  }
  if (!job.replaceOutput) return JobStep::outputExists;
  if (::faccessat(AT_FDCWD, target->path.c_str(), W_OK, AT_EACCESS) != 0) {
    *why = reason(std::strerror(errno));
    return JobStep::createOutput;
  }
  target->attributes.mode = st.st_mode & 0777;
  target->attributes.setOwner =
      st.st_uid != ::geteuid() || st.st_gid != ::getegid();
  target->attributes.owner = st.st_uid;
  target->attributes.group = st.st_gid;
  return JobStep::none;
}

}  // namespace

JobResult runFileJob(const FileJob& job, const Transform& transform) {
  const bool fromStdin = job.fromStdin;
  const int in = fromStdin ? STDIN_FILENO
                           : ::open(job.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return failure(JobStep::openInput,
                   Status(ErrorCode::readFailed, std::strerror(errno)));
  }
  Input input(in, !fromStdin);
  const bool toStdout = !job.discardOutput && job.toStdout;
  const bool toFile = !job.discardOutput && !toStdout;
  // Output appended to the input would be read again, without end.
  if (toStdout && sameRegularFile(in, STDOUT_FILENO)) {
    return failure(JobStep::sameFile, Status());
  }
  OutputFile file;
  if (toFile) {
    Target target;
    Status why;
    const JobStep failed = findTarget(job, in, &target, &why);
    if (failed != JobStep::none) return failure(failed, why);
    const Status created = file.create(target.path, target.attributes);
    if (!created.ok()) return failure(JobStep::createOutput, created);
  }

  // A larger pipe buffer takes the writer's bytes in fewer turns.
  struct stat inStat;
  if (::fstat(in, &inStat) == 0 && S_ISFIFO(inStat.st_mode)) {
    (void)::fcntl(in, F_SETPIPE_SZ, 1 << 20);
  }
  FdSource source(in, job.readContext);
  ProgressOptions progressOptions =
      terminalProgress(job.progressLabel.c_str(), in);
  // Output shown on the same terminal would break the line.
  if (toStdout && ::isatty(STDOUT_FILENO)) progressOptions.fd = -1;
  ProgressSource progress(source, progressOptions);
  // Standard output into a file takes pieces at their offsets, in parallel,
  // as an output file does.
  std::optional<PositionalFdSink> stdoutFile;
  std::optional<FdSink> stdoutStream;
  if (toStdout && PositionalFdSink::suits(STDOUT_FILENO)) {
    stdoutFile.emplace(STDOUT_FILENO, job.writeContext);
  } else if (toStdout) {
    stdoutStream.emplace(STDOUT_FILENO, job.writeContext);
  }
  OutputFileSink fileSink(&file, job.writeContext);
  NullSink nullSink;
  ByteSink& sink = job.discardOutput ? static_cast<ByteSink&>(nullSink)
                   : stdoutFile      ? static_cast<ByteSink&>(*stdoutFile)
                   : stdoutStream    ? static_cast<ByteSink&>(*stdoutStream)
                                     : fileSink;
  const Status status = transform(progress, sink);
  if (stdoutFile) stdoutFile->finish();
  progress.finish();
  input.close();
  if (!status.ok()) {
    file.abandon();
    return failure(JobStep::transform, status.withContext(job.faultContext));
  }
  if (toFile) {
    OlderFile older = OlderFile::none;
    const Status committed = file.commit(job.replaceOutput, &older);
    if (older == OlderFile::refused) {
      return failure(JobStep::outputExists, Status());
    }
    JobResult result;
    if (!committed.ok()) result = failure(JobStep::commit, committed);
    result.replacedOlder = older == OlderFile::replaced;
    return result;
  }
  return JobResult();
}

}  // namespace dnc
