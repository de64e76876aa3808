#include "tool/jobs.h"

#include <algorithm>
#include <mutex>

#include "dnc/decoder.h"
#include "dnc/encoder.h"
#include "dnc/format.h"
#include "dnc/info.h"
#include "tool/info_lines.h"
#include "tool/key_notes.h"

namespace dnc {

namespace {

// Passes reads through, at offsets too, and keeps count of the text's
// bytes and of the spaces that it ends in: those at the furthest end that a
// read reached.
class TextEndSource : public ByteSource {
 public:
  explicit TextEndSource(ByteSource& inner) : inner_(inner) {}
  Status read(void* data, size_t size, size_t* got) override {
    Status status = inner_.read(data, size, got);
    std::lock_guard<std::mutex> lock(mutex_);
    reached(data, *got, readBytes_);
    readBytes_ += *got;
    return status;
  }
  bool wouldWait() override { return inner_.wouldWait(); }
  bool canReadAt() const override { return inner_.canReadAt(); }
  Status readAt(void* data, size_t size, uint64_t offset,
                size_t* got) override {
    Status status = inner_.readAt(data, size, offset, got);
    std::lock_guard<std::mutex> lock(mutex_);
    reached(data, *got, readBytes_ + offset);  // offset counts from there
    return status;
  }
  TextEnd end() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
  }

 private:
  // REQUIRES: mutex_ held.
  void reached(const void* data, size_t got, uint64_t offset) {
    if (got == 0 || offset + got < end_.bytes) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    unsigned spaces = 0;
    while (spaces < got && spaces < 2 && bytes[got - 1 - spaces] == padByte) {
      ++spaces;
    }
    if (spaces == got && offset == end_.bytes) {
      end_.spaces = std::min(2u, end_.spaces + spaces);
    } else {
      end_.spaces = spaces;
    }
    end_.bytes = offset + got;
  }

  ByteSource& inner_;
  mutable std::mutex mutex_;
  uint64_t readBytes_ = 0;  // given by read()
  TextEnd end_;
};

}  // namespace

std::function<void(double)> keySearchStep(ProgressSource& in) {
  return [&in](double done) { in.showStep("finding the key", done); };
}

Transform encryptTransform(uint32_t key, TextEnd* end) {
  return [key, end](ProgressSource& in, ByteSink& out) {
    TextEndSource counted(in);
    const Status status = encodeStream(counted, out, key);
    *end = counted.end();
    return status;
  };
}

void warnTrailingSpace(const Messages& messages, const std::string& name,
                       const TextEnd& end) {
  // The marker and the text are padded with spaces to whole blocks, and
  // decrypting drops up to two spaces at the end, its own or padding.
  const size_t padding =
      (blockBytes - (plainMarkerLength + end.bytes) % blockBytes) % blockBytes;
  const size_t dropped = std::min<size_t>(2, end.spaces + padding);
  const size_t lost = dropped > padding ? dropped - padding : 0;
  static const char* const without[] = {"exactly", "without its last space",
                                        "without its last two spaces"};
  static const char* const kept[] = {"exactly", "with one space more",
                                     "with two spaces more"};
  messages.warning(name +
                   " ends in a space, which the format cannot tell from "
                   "padding: dnc -d and dnc-decrypt give it back " +
                   without[lost] + ", --keep-padding " + kept[padding]);
}

void noteKeyReading(const Messages& messages, const JobOptions& options,
                    uint32_t used, bool wrongKey) {
  const DecodeOptions& d = options.decode;
  if (!d.key || !d.alternateKey) return;
  if (wrongKey || used == *d.alternateKey) {
    messages.note(
        alternateKeyNote(options.keyText, *d.key, *d.alternateKey, !wrongKey));
  }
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
      if (result.emptiedByShell) {
        return cannotOpen(job.outputName,
                          std::string("is the input file itself, which the "
                                      "shell emptied before ") +
                              messages.tool() +
                              " ran, as > does to the file it names; write "
                              "the output to another file");
      }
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
      messages.error(messages.faultText(result.status));
      return 1;
  }
  return 1;
}

int runEncrypt(const Messages& messages, const FileJob& job, uint32_t key) {
  TextEnd end;
  const JobResult result = runFileJob(job, encryptTransform(key, &end));
  const int status = reportJob(messages, job, result);
  if (status == 0 && end.endsInSpace()) {
    warnTrailingSpace(messages, job.inputName, end);
  }
  return status;
}

int runDescribe(const Messages& messages, const FileJob& job,
                const JobOptions& options, const std::string& heading) {
  DecodeOptions decode;
  decode.key = options.decode.key;
  decode.alternateKey = options.decode.alternateKey;
  CipherInfo info;
  const JobResult result = runFileJob(job, [&](ProgressSource& in, ByteSink&) {
    decode.keySearchProgress = keySearchStep(in);
    return describeCipher(in, decode, &info);
  });
  if (!result.ok()) return reportJob(messages, job, result);
  if (!heading.empty()) messages.outLine(heading);
  for (const std::string& line : infoLines(info, messages.salvageHint())) {
    messages.outLine(line);
  }
  if (!messages.flushStdout()) return 1;
  // After a wrong key the key described is the file's, not one that was used.
  const bool wrongKey = info.fault.code() == ErrorCode::wrongKey;
  noteKeyReading(messages, options, wrongKey ? 0 : info.key.value_or(0),
                 wrongKey);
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
  uint32_t used = decode.key.value_or(0);  // the key, once it is known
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
        return decodeStream(in, out, decode, &used, &summary);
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
  noteKeyReading(messages, options, used,
                 result.failed == JobStep::transform &&
                     result.status.code() == ErrorCode::wrongKey);
  return status;
}

}  // namespace dnc
