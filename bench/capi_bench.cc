// The C interface against the C++ one on the same work: the stream objects
// in pieces of 1 MiB on one thread, and the whole-buffer calls on all
// processors against encodeStream and decodeStream over the same buffers.
// Runs the two sides of each figure in turn, the first of them changing
// from one round to the next, after one warm-up round, and prints
// one line a figure: "capi<TAB>label<TAB>C median s<TAB>C++ median s".
//
// Usage: capi_bench TEXT_FILE [RUNS [MAX_BYTES]]   (default 7 runs, 64 MiB)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dnc/decoder.h"
#include "dnc/dnc.h"
#include "dnc/encoder.h"
#include "dnc/stream.h"

namespace {

constexpr uint32_t key = 77;
constexpr size_t piece = 1 << 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "capi_bench: %s\n", what.c_str());
  std::exit(1);
}

// What a C++ program would write to run a stream over buffers in memory.
class BufferSource : public dnc::ByteSource {
 public:
  explicit BufferSource(const std::string& data) : data_(data) {}
  dnc::Status read(void* out, size_t size, size_t* got) override {
    readAt(out, size, 0, got);
    next_ += *got;
    return dnc::Status();
  }
  bool canReadAt() const override { return true; }
  dnc::Status readAt(void* out, size_t size, uint64_t offset,
                     size_t* got) override {
    const size_t left = data_.size() - next_;
    *got = offset >= left ? 0 : std::min<size_t>(size, left - offset);
    std::memcpy(out, data_.data() + next_ + offset, *got);
    return dnc::Status();
  }

 private:
  const std::string& data_;
  size_t next_ = 0;
};

class BufferSink : public dnc::ByteSink {
 public:
  explicit BufferSink(std::vector<char>& out) : out_(out) {}
  dnc::Status write(const void* data, size_t size) override {
    writeAt(data, size, next_);
    next_ += size;
    return dnc::Status();
  }
  bool canWriteAt() const override { return true; }
  dnc::Status writeAt(const void* data, size_t size, uint64_t offset) override {
    if (offset + size > out_.size()) fail("the C++ sink is too small");
    std::memcpy(out_.data() + offset, data, size);
    return dnc::Status();
  }

 private:
  std::vector<char>& out_;
  size_t next_ = 0;
};

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       start)
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void figure(const char* label, int runs, const std::function<void()>& c,
            const std::function<void()>& cxx) {
  std::vector<double> cs, cxxs;
  for (int round = 0; round <= runs; ++round) {
    double a, b;
    if (round % 2 == 0) {
      a = seconds(c);
      b = seconds(cxx);
    } else {
      b = seconds(cxx);
      a = seconds(c);
    }
    if (round > 0) {
      cs.push_back(a);
      cxxs.push_back(b);
    }
  }
  std::printf("capi\t%s\t%.4f\t%.4f\n", label, median(cs), median(cxxs));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: capi_bench TEXT_FILE [RUNS [MAX_BYTES]]");
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const size_t most = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 64 << 20;
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) fail(std::string("cannot read ") + argv[1]);
  std::string text(most, '\0');
  in.read(text.data(), static_cast<std::streamsize>(most));
  text.resize(static_cast<size_t>(in.gcount()));

  std::vector<char> cipherOut(dnc_encrypt_bound(text.size()));
  std::vector<char> cxxCipherOut(cipherOut.size());
  size_t cipherSize = 0;
  dnc_status status;
  if (dnc_encrypt(text.data(), text.size(), key, 0, cipherOut.data(),
                  cipherOut.size(), &cipherSize, &status) != DNC_OK) {
    fail(status.message);
  }
  const std::string cipher(cipherOut.data(), cipherSize);
  std::vector<char> textOut(dnc_decrypt_bound(cipher.size()));
  std::vector<char> cxxTextOut(textOut.size());
  std::vector<char> room(dnc_encoder_bound(piece) +
                         dnc::Decoder::maxOutputSize(piece));
  size_t sink = 0;  // keeps the outputs' sizes alive

  figure(
      "encoder in 1 MiB pieces, one thread", runs,
      [&] {
        dnc_encoder* e = dnc_encoder_new(key, nullptr);
        size_t n = 0;
        for (size_t at = 0; at < text.size(); at += piece) {
          dnc_encoder_update(e, text.data() + at,
                             std::min(piece, text.size() - at), room.data(),
                             room.size(), &n, nullptr);
          sink += n;
        }
        dnc_encoder_finish(e, room.data(), room.size(), &n, nullptr);
        sink += n;
        dnc_encoder_free(e);
      },
      [&] {
        dnc::Encoder e(key);
        for (size_t at = 0; at < text.size(); at += piece) {
          sink += e.update(text.data() + at, std::min(piece, text.size() - at),
                           room.data());
        }
        sink += e.finish(room.data());
      });
  figure(
      "decoder in 1 MiB pieces, one thread", runs,
      [&] {
        dnc_decoder* d = dnc_decoder_new(nullptr, nullptr);
        size_t n = 0;
        for (size_t at = 0; at < cipher.size(); at += piece) {
          dnc_decoder_update(d, cipher.data() + at,
                             std::min(piece, cipher.size() - at), room.data(),
                             room.size(), &n, nullptr);
          sink += n;
        }
        if (dnc_decoder_finish(d, room.data(), room.size(), &n, nullptr) !=
            DNC_OK) {
          fail("the C decoder failed");
        }
        dnc_decoder_free(d);
      },
      [&] {
        dnc::Decoder d;
        for (size_t at = 0; at < cipher.size(); at += piece) {
          sink += d.update(cipher.data() + at,
                           std::min(piece, cipher.size() - at), room.data());
        }
        d.finish(room.data());
        if (!d.status().ok()) fail("the C++ decoder failed");
      });
  figure(
      "dnc_encrypt / encodeStream, all processors", runs,
      [&] {
        size_t n = 0;
        dnc_encrypt(text.data(), text.size(), key, 0, cipherOut.data(),
                    cipherOut.size(), &n, nullptr);
        sink += n;
      },
      [&] {
        BufferSource source(text);
        BufferSink out(cxxCipherOut);
        if (!dnc::encodeStream(source, out, key).ok()) fail("encodeStream");
      });
  figure(
      "dnc_decrypt / decodeStream, all processors", runs,
      [&] {
        size_t n = 0;
        if (dnc_decrypt(cipher.data(), cipher.size(), nullptr, textOut.data(),
                        textOut.size(), &n, nullptr) != DNC_OK ||
            n != text.size()) {
          fail("dnc_decrypt");
        }
      },
      [&] {
        BufferSource source(cipher);
        BufferSink out(cxxTextOut);
        if (!dnc::decodeStream(source, out, {}).ok()) fail("decodeStream");
      });
  if (std::memcmp(textOut.data(), text.data(), text.size()) != 0 ||
      std::memcmp(cxxTextOut.data(), text.data(), text.size()) != 0 ||
      std::memcmp(cxxCipherOut.data(), cipher.data(), cipher.size()) != 0) {
    fail("the two interfaces gave other bytes");
  }
  return sink == 0;
}
