#include "tool/file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

JobResult runFileJob(
    const FileJob& job,
    const std::function<Status(ByteSource&, ByteSink&)>& transform) {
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
  OutputFile file;
  if (toFile) {
    if (namesOpenFile(job.output, in)) {
      return failure(JobStep::sameFile, Status());
    }
    struct stat st;
    if (!job.replaceOutput && ::stat(job.output.c_str(), &st) == 0) {
      return failure(JobStep::outputExists, Status());
    }
    std::string why;
    if (!replaceable(job.output, &why)) {
      return failure(JobStep::createOutput, reason(why));
    }
    const Status created = file.create(job.output);
    if (!created.ok()) return failure(JobStep::createOutput, created);
  }

  FdSource source(in, job.readContext);
  ProgressOptions progressOptions =
      terminalProgress(job.progressLabel.c_str(), in);
  // Output shown on the same terminal would break the line.
  if (toStdout && ::isatty(STDOUT_FILENO)) progressOptions.fd = -1;
  ProgressSource progress(source, progressOptions);
  FdSink stdoutSink(STDOUT_FILENO, job.writeContext);
  OutputFileSink fileSink(&file, job.writeContext);
  NullSink nullSink;
  ByteSink& sink = job.discardOutput ? static_cast<ByteSink&>(nullSink)
                   : toStdout        ? static_cast<ByteSink&>(stdoutSink)
                                     : fileSink;
  const Status status = transform(progress, sink);
  progress.finish();
  input.close();
  if (!status.ok()) {
    file.abandon();
    return failure(JobStep::transform, status.withContext(job.faultContext));
  }
  if (toFile) {
    const Status committed = file.commit();
    if (!committed.ok()) return failure(JobStep::commit, committed);
  }
  return JobResult();
}

}  // namespace dnc
