// Every count of threads from 1 to 16 gives the bytes of one thread, in
// both directions, through the public streams, into
// sinks that write in order, at offsets in memory, and into a file at
// offsets (on tmpfs through the mapping, elsewhere with pwrite()).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "dnc/decoder.h"
#include "dnc/encoder.h"
#include "io/fd_stream.h"
#include "dnc/stream.h"
#include "support/test_data.h"
#include "support/test_streams.h"

namespace dnc {
namespace {

// Text with runs of repeated words and of random bytes.
std::string mixedText(size_t size) {
  std::mt19937 random(41);
  std::string text;
  while (text.size() < size) {
    if (random() % 3 == 0) {
      for (int i = 0; i < 50; ++i) text += static_cast<char>(random());
    } else {
      text += random() % 2 ? "word " : "line\n";
    }
  }
  text.resize(size);
  return text;
}

std::string readFile(const std::string& path) {
  std::string s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[65536];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    s.append(buffer, static_cast<size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  return s;
}

// Where the bytes go: a string, in order or at offsets, or a file written
// through PositionalFdSink, as standard output sent to a file is.
enum class Sink { inOrder, atOffsets, tmpfsFile, otherFile };

// Runs code (encode or decode) from in into a sink of the kind; the bytes
// written, or the status's message where it fails.
template <typename Code>
std::string through(Sink kind, Code code) {
  if (kind == Sink::inOrder || kind == Sink::atOffsets) {
    StringSink out(kind == Sink::atOffsets);
    const Status status = code(out);
    return status.ok() ? out.bytes() : status.toString();
  }
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = std::string(kind == Sink::tmpfsFile ? "/dev/shm"
                                 : tmpdir && *tmpdir     ? tmpdir
                                                         : "/tmp") +
                     "/dnc-threads-XXXXXX";
  const int made = ::mkstemp(path.data());
  if (made >= 0) ::close(made);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  std::string result = "cannot open " + path;
  if (fd >= 0) {
    Status status;
    {
      PositionalFdSink out(fd, "writing");
      status = code(out);
    }
    ::close(fd);
    result = status.ok() ? readFile(path) : status.toString();
  }
  ::unlink(path.c_str());
  return result;
}

TEST(ThreadCounts, EveryCountFromOneToSixteenGivesTheBytesOfOne) {
  const std::string text = mixedText(3 << 20);
  {
    const std::string& plain = text;
    const std::string coded = test::encoded(plain, 6172);
    for (const Sink sink : {Sink::inOrder, Sink::atOffsets, Sink::tmpfsFile,
                            Sink::otherFile}) {
      std::string encodedByOne, decodedByOne;
      for (unsigned threads = 1; threads <= 16; ++threads) {
        const std::string how = std::string("sink ") +
                                std::to_string(int(sink)) + " threads " +
                                std::to_string(threads);
        // Reading at offsets goes with writing at offsets, as for files.
        const bool offsets = sink != Sink::inOrder;
        const std::string e = through(sink, [&](ByteSink& out) {
          TextSource sequential(plain, 65521);
          PositionalTextSource positional(plain, 65521);
          ByteSource& in = offsets ? static_cast<ByteSource&>(positional)
                                   : sequential;
          StreamOptions options;
          options.threads = threads;
          return encodeStream(in, out, 6172, options);
        });
        const std::string d = through(sink, [&](ByteSink& out) {
          TextSource sequential(coded, 65521);
          PositionalTextSource positional(coded, 65521);
          ByteSource& in = offsets ? static_cast<ByteSource&>(positional)
                                   : sequential;
          DecodeOptions options;
          options.threads = threads;
          return decodeStream(in, out, options);
        });
        if (threads == 1) {
          encodedByOne = e;
          decodedByOne = d;
          ASSERT_TRUE(e == coded) << how;
          ASSERT_TRUE(d == plain) << how;
        }
        ASSERT_TRUE(e == encodedByOne) << how << ": " << e.size() << " bytes";
        ASSERT_TRUE(d == decodedByOne) << how << ": " << d.size() << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace dnc
