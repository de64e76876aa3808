#include "tool/jobs.h"

#include "dnc/encoder.h"

namespace dnc {

namespace {

// Passes reads through and keeps the last byte read.
class LastByteSource : public ByteSource {
 public:
  explicit LastByteSource(ByteSource& inner) : inner_(inner) {}
  Status read(void* data, size_t size, size_t* got) override {
    Status status = inner_.read(data, size, got);
    if (*got != 0) last_ = static_cast<const unsigned char*>(data)[*got - 1];
    return status;
  }
  int last() const { return last_; }

 private:
  ByteSource& inner_;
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

int reportJob(const Messages& messages, const JobResult& result,
              const std::string& inputName, const std::string& outputName) {
  switch (result.failed) {
    case JobStep::none:
      return 0;
    case JobStep::openInput:
      messages.error(inputName + ": " + result.status.message());
      return 1;
    case JobStep::sameFile:
      messages.error(outputName +
                     ": is the input file itself; it is left as it is");
      return 1;
    case JobStep::outputExists:
      messages.error(outputName + ": exists; give -f to replace it");
      return 1;
    case JobStep::createOutput:
    case JobStep::commit:
      messages.error(outputName + ": " + result.status.message());
      return 1;
    case JobStep::transform:
      messages.error(result.status.toString());
      return 1;
  }
  return 1;
}

int runDecrypt(const Messages& messages, const DecryptRequest& request) {
  const bool fromStdin = request.input == "-";
  const bool toStdout = request.output.empty() || request.output == "-";
  FileJob job;
  job.input = request.input;
  job.fromStdin = fromStdin;
  job.output = request.output;
  job.toStdout = toStdout;
  job.discardOutput = request.check;
  job.replaceOutput = request.force;
  const std::string inputName = fromStdin ? "standard input" : request.input;
  const std::string outputName = toStdout ? "standard output" : request.output;
  job.readContext = inputName;
  job.writeContext = outputName;
  job.faultContext = inputName;
  job.progressLabel = messages.tool();
  DecodeOptions options = request.decode;
  SalvageSummary summary;
  const JobResult result =
      runFileJob(job, [&](ProgressSource& in, ByteSink& out) {
        options.keySearchProgress = keySearchStep(in);
        // With salvage every fault is told as it is found (the progress line
        // gives way to them), and a summary after.
        if (options.salvage) {
          options.onFault = [&](const Status& fault) {
            in.finish();
            messages.error(fault.withContext(inputName).toString());
          };
        }
        return decodeStream(in, out, options, nullptr, &summary);
      });
  if (options.salvage && summary.faults != 0) {
    auto count = [](uint64_t n, const char* what) {
      return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    messages.note(inputName + ": " + count(summary.faults, "fault") + "; " +
                  count(summary.linesFilled, "line") + " and " +
                  count(summary.bytesFilled, "byte") + " filled");
  }
  int status = reportJob(messages, result, inputName, outputName);
  if (status == 0 && summary.faults != 0) status = 1;
  if (result.failed == JobStep::transform &&
      result.status.code() == ErrorCode::wrongKey &&
      !request.clampedKeyNote.empty()) {
    messages.note(request.clampedKeyNote);
  }
  return status;
}

}  // namespace dnc
