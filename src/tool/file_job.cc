#include "tool/file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "io/fd_stream.h"
#include "io/output_file.h"
#include "io/paths.h"
#include "io/posix_error.h"
#include "io/progress.h"

namespace dnc {

namespace {

JobResult failure(JobStep step, Status status) {
  return JobResult{step, std::move(status)};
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

// Finds the output's file and checks that the job may write it: the result
// says which step fails, if any.
JobResult findTarget(const FileJob& job, int in, Target* target) {
  if (Status resolved = resolveOutput(job.output, &target->path);
      !resolved.ok()) {
    return failure(JobStep::createOutput, std::move(resolved));
  }
  if (namesOpenFile(target->path, in)) {
    return failure(JobStep::sameFile, Status());
  }
  struct stat st;
  if (::stat(target->path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return failure(JobStep::createOutput,
                     posixError(ErrorCode::writeFailed, "", errno));
    }
    target->attributes.mode = 0666 & ~currentUmask();
    return JobResult();
  }
  if (S_ISDIR(st.st_mode)) {
    return failure(JobStep::createOutput,
                   posixError(ErrorCode::writeFailed, "", EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    return failure(
        JobStep::createOutput,
        Status(ErrorCode::writeFailed,
               "is " + kindOfFile(st.st_mode) + ", not a regular file"));
  }
  if (!job.replaceOutput) return failure(JobStep::outputExists, Status());
  if (::faccessat(AT_FDCWD, target->path.c_str(), W_OK, AT_EACCESS) != 0) {
    return failure(JobStep::createOutput,
                   posixError(ErrorCode::writeFailed, "", errno));
  }
  target->attributes.mode = st.st_mode & 0777;
  target->attributes.setOwner =
      st.st_uid != ::geteuid() || st.st_gid != ::getegid();
  target->attributes.owner = st.st_uid;
  target->attributes.group = st.st_gid;
  return JobResult();
}

// The sink of the job's output, by where it goes.
class JobSink {
 public:
  JobSink(const FileJob& job, OutputFile* file)
      : fileSink_(file, job.writeContext) {
    switch (job.to) {
      case OutputTo::file:
        sink_ = &fileSink_;
        break;
      case OutputTo::standardOutput:
        // Standard output into a file takes pieces at their offsets, in
        // parallel, as an output file does.
        if (PositionalFdSink::suits(STDOUT_FILENO)) {
          sink_ = &stdoutFile_.emplace(STDOUT_FILENO, job.writeContext);
        } else {
          sink_ = &stdoutStream_.emplace(STDOUT_FILENO, job.writeContext);
        }
        break;
      case OutputTo::nowhere:
        sink_ = &nullSink_;
        break;
    }
  }
  ByteSink& sink() { return *sink_; }
  // Moves standard output's offset past what was written at offsets.
  void finish() {
    if (stdoutFile_) stdoutFile_->finish();
  }

 private:
  OutputFileSink fileSink_;
  std::optional<PositionalFdSink> stdoutFile_;
  std::optional<FdSink> stdoutStream_;
  NullSink nullSink_;
  ByteSink* sink_ = nullptr;
};

// Runs the transform from in, with the progress line, into the job's
// output (through file when it goes to a file).
Status transformInput(const FileJob& job, int in, OutputFile* file,
                      const Transform& transform) {
  // A larger pipe buffer takes the writer's bytes in fewer turns.
  struct stat inStat;
  if (::fstat(in, &inStat) == 0 && S_ISFIFO(inStat.st_mode)) {
    (void)::fcntl(in, F_SETPIPE_SZ, 1 << 20);
  }
  FdSource source(in, job.readContext);
  ProgressOptions progressOptions =
      terminalProgress(job.progressLabel.c_str(), in);
  // Output shown on the same terminal would break the line.
  if (job.to == OutputTo::standardOutput && ::isatty(STDOUT_FILENO)) {
    progressOptions.fd = -1;
  }
  ProgressSource progress(source, progressOptions);
  JobSink out(job, file);
  const Status status = transform(progress, out.sink());
  out.finish();
  progress.finish();
  return status;
}

}  // namespace

FileJob fileJobFor(const char* tool, JobMode mode, const std::string& input,
                   const std::string& output) {
  FileJob job;
  job.mode = mode;
  job.input = input;
  job.output = output;
  job.progressLabel = tool;
  if (mode == JobMode::encryptFile) {
    job.inputName = input;
    job.outputName = output;
    job.readContext = "reading " + input;
    job.writeContext = "writing " + output;
    return job;
  }
  const bool toStdout = output.empty() || output == "-";
  job.from = input == "-" ? InputFrom::standardInput : InputFrom::file;
  job.to = mode == JobMode::check || mode == JobMode::info ? OutputTo::nowhere
           : toStdout ? OutputTo::standardOutput
                      : OutputTo::file;
  job.replaceOutput = false;
  job.inputName =
      job.from == InputFrom::standardInput ? "standard input" : input;
  job.outputName = toStdout ? "standard output" : output;
  job.readContext = job.inputName;
  job.writeContext = job.outputName;
  if (mode == JobMode::decrypt || mode == JobMode::check) {
    job.faultContext = job.inputName;
  }
  return job;
}

JobResult runFileJob(const FileJob& job, const Transform& transform) {
  const bool fromStdin = job.from == InputFrom::standardInput;
  const int in = fromStdin ? STDIN_FILENO
                           : ::open(job.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return failure(JobStep::openInput,
                   posixError(ErrorCode::readFailed, "", errno));
  }
  Input input(in, !fromStdin);
  // Output appended to the input would be read again, without end.
  if (job.to == OutputTo::standardOutput &&
      sameRegularFile(in, STDOUT_FILENO)) {
    JobResult result = failure(JobStep::sameFile, Status());
    struct stat st;
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    result.emptiedByShell = ::fstat(STDOUT_FILENO, &st) == 0 &&
                            st.st_size == 0 && flags >= 0 &&
                            (flags & O_APPEND) == 0;
    return result;
  }
  OutputFile file;
  if (job.to == OutputTo::file) {
    Target target;
    if (JobResult found = findTarget(job, in, &target); !found.ok()) {
      return found;
    }
    const Status created = file.create(target.path, target.attributes);
    if (!created.ok()) return failure(JobStep::createOutput, created);
  }
  const Status status = transformInput(job, in, &file, transform);
  input.close();
  if (!status.ok()) {
    file.abandon();
    return failure(JobStep::transform, status.withContext(job.faultContext));
  }
  if (job.to != OutputTo::file) return JobResult();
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

}  // namespace dnc
