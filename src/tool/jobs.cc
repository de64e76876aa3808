#include "tool/jobs.h"

#include <mutex>

#include "dnc/decoder.h"
#include "dnc/encoder.h"
#include "dnc/info.h"
#include "tool/info_lines.h"

namespace dnc {

namespace {

// Passes reads through, at offsets too, and keeps the stream's last byte:
// the last byte that read() gave, or once pieces are read at offsets, the
// byte before the furthest end that a read reached.
class LastByteSource : public ByteSource {
 public:
  explicit LastByteSource(ByteSource& inner) : inner_(inner) {}
  Status read(void* data, size_t size, size_t* got) override {
    Status status = inner_.read(data, size, got);
    if (*got != 0) last_ = static_cast<const unsigned char*>(data)[*got - 1];
    return status;
  }
  bool wouldWait() override { return inner_.wouldWait(); }
  bool canReadAt() const override { return inner_.canReadAt(); }
  Status readAt(void* data, size_t size, uint64_t offset,
                size_t* got) override {
    Status status = inner_.readAt(data, size, offset, got);
    if (*got != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (offset + *got > furthest_) {
        furthest_ = offset + *got;
        last_ = static_cast<const unsigned char*>(data)[*got - 1];
      }
    }
    return status;
  }
  int last() const { return last_; }

 private:
  ByteSource& inner_;
  std::mutex mutex_;
  uint64_t furthest_ = 0;  // of the reads at offsets
  int last_ = -1;
};

}  // namespace

std::function<void(double)> keySearchStep(ProgressSource& in) {
  return [&in](double done) { in.showStep("finding the key", done); };
}

Transform encryptTransform(uint32_t key, bool* endsInSpace) {
  return [key, endsInSpace](ProgressSource& in, ByteSink& out) {
    LastByteSource tail(in);
    const Status status = encodeStream(tail, out, key);
    *endsInSpace = tail.last() == ' ';
    return status;
  };
}

void warnTrailingSpace(const Messages& messages, const std::string& name) {
  messages.warning(name +
                   " ends in a space: decrypting drops up to two spaces at "
                   "the end of a text, which the format cannot tell from "
                   "padding (--keep-padding keeps them)");
}

int reportJob(const Messages& messages, const FileJob& job,
              const JobResult& result) {
  // "Can't Open NAME" is the format's own line, which scripts of the format
  // read; the reason follows on standard error as in the other tools.
  const auto cannotOpen = [&](const std::string& name, const std::string& why) {
    if (job.mode == JobMode::encryptFile) {
      messages.outLine("Can't Open " + name);
    }
    messages.error(name + ": " + why);
    return 1;
  };
  if (!result.removedLeftover.empty()) {
    const std::string& left = result.removedLeftover;
    messages.note("removed the leftover " +
                  (left.starts_with("./") ? left.substr(2) : left) +
                  " of an earlier run that was killed while it replaced " +
                  job.outputName);
  }
  switch (result.failed) {
    case JobStep::none:
      return 0;
    case JobStep::openInput:
      return cannotOpen(job.inputName, result.status.toString());
    case JobStep::sameFile:
      return cannotOpen(job.outputName,
                        job.mode == JobMode::encryptFile
                            ? "is the input file itself; the input is left "
                              "as it is"
                            : "is the input file itself; it is left as it is");
    case JobStep::outputExists:
      return cannotOpen(job.outputName, "exists; give -f to replace it");
    case JobStep::createOutput:
      return cannotOpen(job.outputName, result.status.toString());
    case JobStep::commit:
      messages.error(job.writeContext + ": " + result.status.toString());
      return 1;
    case JobStep::transform:
      messages.error(result.status.toString());
      return 1;
  }
  return 1;
}

int runEncrypt(const Messages& messages, const FileJob& job, uint32_t key) {
  bool endsInSpace = false;
  const JobResult result = runFileJob(job, encryptTransform(key, &endsInSpace));
  const int status = reportJob(messages, job, result);
  if (status == 0 && endsInSpace) warnTrailingSpace(messages, job.inputName);
  return status;
}

int runDescribe(const Messages& messages, const FileJob& job,
                std::optional<uint32_t> key, const std::string& heading) {
  DecodeOptions decode;
  decode.key = key;
  CipherInfo info;
  const JobResult result = runFileJob(job, [&](ProgressSource& in, ByteSink&) {
    decode.keySearchProgress = keySearchStep(in);
    return describeCipher(in, decode, &info);
  });
  if (!result.ok()) return reportJob(messages, job, result);
  if (!heading.empty()) messages.outLine(heading);
  for (const std::string& line : infoLines(info)) messages.outLine(line);
  if (!messages.flushStdout()) return 1;
  return info.fault.ok() ? 0 : 1;
}

int runDecrypt(const Messages& messages, const std::string& input,
               const JobOptions& options) {
  FileJob job = fileJobFor(messages.tool(),
                           options.check ? JobMode::check : JobMode::decrypt,
                           input, options.output);
  job.replaceOutput = options.force;
  job.progress = options.progress;
  return runDecryptJob(messages, job, options);
}

int runDecryptJob(const Messages& messages, const FileJob& job,
                  const JobOptions& options) {
  DecodeOptions decode = options.decode;
  SalvageSummary summary;
  const JobResult result =
      runFileJob(job, [&](ProgressSource& in, ByteSink& out) {
        decode.keySearchProgress = keySearchStep(in);
        // With salvage every fault is told as it is found (the progress line
        // gives way to them), and a summary after.
        if (decode.salvage) {
          decode.onFault = [&](const Status& fault) {
            in.finish();
            messages.error(fault.withContext(job.inputName).toString());
          };
        }
        return decodeStream(in, out, decode, nullptr, &summary);
      });
  if (decode.salvage && summary.faults != 0) {
    auto count = [](uint64_t n, const char* what) {
      return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    messages.note(job.inputName + ": " + count(summary.faults, "fault") + "; " +
                  count(summary.linesFilled, "line") + " and " +
                  count(summary.bytesFilled, "byte") + " filled");
  }
  int status = reportJob(messages, job, result);
  if (status == 0 && summary.faults != 0) status = 1;
  if (result.failed == JobStep::transform &&
      result.status.code() == ErrorCode::wrongKey &&
      !options.clampedKeyNote.empty()) {
    messages.note(options.clampedKeyNote);
  }
  return status;
}

}  // namespace dnc
