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
  JobResult result;
  result.failed = step;
  result.status = std::move(status);
  return result;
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
    if (job.outputAttributes) {
      target->attributes = *job.outputAttributes;
    } else {
      target->attributes.mode = 0666 & ~currentUmask();
    }
    return JobResult();
  }
  // A file that -f could not let the job replace is told as such, not as
  // one that exists.
  if (Status refused = replaceRefusal(target->path, st); !refused.ok()) {
    return failure(JobStep::createOutput, std::move(refused));
  }
  if (!job.replaceOutput) return failure(JobStep::outputExists, Status());
  if (::faccessat(AT_FDCWD, target->path.c_str(), W_OK, AT_EACCESS) != 0) {
    return failure(JobStep::createOutput,
                   posixError(ErrorCode::writeFailed, "", errno));
  }
  if (job.outputAttributes) {
    target->attributes = *job.outputAttributes;
    return JobResult();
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
        if (PositionalFdSink::suits(job.outputFd)) {
          sink_ = &stdoutFile_.emplace(job.outputFd, job.writeContext);
        } else {
          sink_ = &stdoutStream_.emplace(job.outputFd, job.writeContext);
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
  ProgressOptions progressOptions;
  if (job.bytesRead == nullptr) {
    progressOptions =
        terminalProgress(job.progressLabel.c_str(), in, job.progress);
  }
  progressOptions.tally = job.bytesRead;
  // Output shown on the same terminal would break the line.
  if (job.to == OutputTo::standardOutput && ::isatty(job.outputFd)) {
    progressOptions.fd = -1;
  }
  ProgressSource progress(source, progressOptions);
  JobSink out(job, file);
  const Status status = transform(progress, out.sink());
  out.finish();
  progress.finish();
  return status;
}

// The descriptor that an output name stands for, and how messages name
// it: /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N where that
// descriptor is open; -1 for any other name.
int descriptorNamed(const std::string& output, std::string* name) {
  int fd = -1;
  if (output == "/dev/stdout") {
    fd = STDOUT_FILENO;
  } else if (output == "/dev/stderr") {
    fd = STDERR_FILENO;
  } else {
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      if (!output.starts_with(prefix)) continue;
      const std::string digits = output.substr(prefix.size());
      if (!digits.empty() && digits.size() <= 9 &&
          digits.find_first_not_of("0123456789") == std::string::npos) {
        fd = std::stoi(digits);
      }
    }
  }
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) return -1;
  *name = fd == STDOUT_FILENO   ? "standard output"
          : fd == STDERR_FILENO ? "standard error"
                                : output;
  return fd;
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
  std::string descriptorName = "standard output";
  const int fd = output.empty() || output == "-"
                     ? STDOUT_FILENO
                     : descriptorNamed(output, &descriptorName);
  const bool toDescriptor = fd >= 0;
  job.from = input == "-" ? InputFrom::standardInput : InputFrom::file;
  job.to = mode == JobMode::check || mode == JobMode::info ? OutputTo::nowhere
           : toDescriptor ? OutputTo::standardOutput
                          : OutputTo::file;
  if (toDescriptor) job.outputFd = fd;
  job.replaceOutput = false;
  job.inputName =
      job.from == InputFrom::standardInput ? "standard input" : input;
  job.outputName = toDescriptor ? descriptorName : output;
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
                 : job.from == InputFrom::descriptor
                     ? job.inputFd
                     : ::open(job.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return failure(JobStep::openInput,
                   posixError(ErrorCode::readFailed, "", errno));
  }
  Input input(in, !fromStdin);
  // Output appended to the input would be read again, without end.
  if (job.to == OutputTo::standardOutput && sameRegularFile(in, job.outputFd)) {
    return failure(JobStep::sameFile, Status());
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
  JobResult result;
  if (older == OlderFile::refused) {
    result = failure(JobStep::outputExists, Status());
  } else if (older == OlderFile::unfit) {
    // Told as if it had been there at the start.
    result = failure(JobStep::createOutput, committed);
  } else if (!committed.ok()) {
    result = failure(JobStep::commit, committed);
  }
  result.replacedOlder = older == OlderFile::replaced;
  result.removedLeftover = file.removedLeftover();
  return result;
}

}  // namespace dnc
