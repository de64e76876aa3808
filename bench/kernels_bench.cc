// Micro-benchmarks of the block and key-token kernels, and of a whole key
// search: ./build/bench/dnc_kernels_bench. With DNC_BENCH_TEXT=FILE (e.g.
// the benchmark's text.txt), also the encoding of the first 32 MiB of FILE
// with each store of tokens, on one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "cipher/block_power.h"
#include "cipher/cipher.h"
#include "cipher/encode_blocks.h"
#include "decode/key_search.h"
#include "dnc/format.h"

namespace dnc {
namespace {

std::vector<uint32_t> randomResidues(size_t n) {
  std::mt19937 random(1);
  std::vector<uint32_t> v(n);
  for (uint32_t& x : v) x = random() % blockLimit;
  return v;
}

void powers(benchmark::State& state, InstructionSet kernel, bool roots) {
  if (!instructionSetAvailable(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  const std::vector<uint32_t> in = randomResidues(4096);
  std::vector<uint32_t> out(in.size());
  for (auto _ : state) {
    if (roots) {
      residueRootsWith(kernel, in.data(), out.data(), in.size());
    } else {
      blockPowersWith(kernel, in.data(), out.data(), in.size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * in.size());
}

void blocks(benchmark::State& state, InstructionSet kernel, bool repeated) {
  if (!instructionSetAvailable(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  std::mt19937 random(2);
  std::vector<unsigned char> text(3 * 65536);
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = repeated ? "the text of a text "[i % 19]
                       : static_cast<unsigned char>(random());
  }
  std::vector<char> out(10 * 65536 + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        encodeBlocksWith(kernel, text.data(), 65536, 11, 6172, out.data()));
  }
  state.SetItemsProcessed(state.iterations() * 65536);
  state.SetBytesProcessed(state.iterations() * text.size());
}

void keyTokenKernel(benchmark::State& state, InstructionSet kernel) {
  if (!keyTokenKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  // Consecutive keys from 2^31, as a search takes them.
  std::vector<uint32_t> keys(4096), tokens(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = 0x80000000u + i;
  for (auto _ : state) {
    keyTokensWith(kernel, keys.data(), tokens.data(), keys.size());
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}

// One whole search: every search tries all 2^25 candidates. threads 0 uses
// every processor that the process may run on.
void keySearch(benchmark::State& state, InstructionSet kernel,
               unsigned threads) {
  if (!keyTokenKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  KeySearchOptions options;
  options.kernel = kernel;
  options.threads = threads;
  const uint32_t key = 0xC0FFEE11;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        searchKeys(keyTokenValue(key), key >> residueBits, options));
  }
  state.counters["threads"] = keySearchThreads(threads);
  state.SetItemsProcessed(state.iterations() * keySearchCandidates);
}

// The first 32 MiB of the file DNC_BENCH_TEXT names, in whole lines of
// blocks; empty without it.
const std::vector<unsigned char>& benchText() {
  static const std::vector<unsigned char> text = [] {
    std::vector<unsigned char> bytes(32 << 20);
    const char* path = std::getenv("DNC_BENCH_TEXT");
    FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    size_t n = 0;
    if (f != nullptr) {
      n = std::fread(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    bytes.resize(n / lineTextBytes * lineTextBytes);
    return bytes;
  }();
  return text;
}

void fileBlocks(benchmark::State& state, TokenStore store) {
  const std::vector<unsigned char>& text = benchText();
  if (text.empty()) {
    state.SkipWithError("DNC_BENCH_TEXT names no readable file");
    return;
  }
  const size_t blocks = text.size() / 3;
  std::vector<char> out(10 * blocks + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encodeBlocksWith(chosenInstructionSet(), store,
                                              text.data(), blocks, 11, 77,
                                              out.data()));
  }
  state.SetItemsProcessed(state.iterations() * blocks);
  state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK_CAPTURE(powers, portable, InstructionSet::portable, false);
BENCHMARK_CAPTURE(powers, avx2, InstructionSet::avx2, false);
BENCHMARK_CAPTURE(powers, portableRoots, InstructionSet::portable, true);
BENCHMARK_CAPTURE(powers, avx2Roots, InstructionSet::avx2, true);
BENCHMARK_CAPTURE(blocks, portableRandom, InstructionSet::portable, false);
BENCHMARK_CAPTURE(blocks, avx2Random, InstructionSet::avx2, false);
BENCHMARK_CAPTURE(blocks, portableText, InstructionSet::portable, true);
BENCHMARK_CAPTURE(blocks, avx2Text, InstructionSet::avx2, true);
BENCHMARK_CAPTURE(keyTokenKernel, portable, InstructionSet::portable);
BENCHMARK_CAPTURE(keyTokenKernel, avx2, InstructionSet::avx2);
BENCHMARK_CAPTURE(keySearch, portableAllThreads, InstructionSet::portable, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(keySearch, avx2AllThreads, InstructionSet::avx2, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(keySearch, portableOneThread, InstructionSet::portable, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(keySearch, avx2OneThread, InstructionSet::avx2, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(fileBlocks, table, TokenStore::processTable)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fileBlocks, threadCache, TokenStore::threadCache)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fileBlocks, none, TokenStore::none)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dnc

BENCHMARK_MAIN();
