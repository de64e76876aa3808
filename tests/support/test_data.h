// Test data shared by the unit and end-to-end tests: the known-answer
// vectors in testdata/vectors and small cipher-text helpers.
#ifndef DNC_TESTS_SUPPORT_TEST_DATA_H_
#define DNC_TESTS_SUPPORT_TEST_DATA_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dnc/encoder.h"

namespace dnc::test {

struct Vector {
  std::string name;
  uint32_t key;
  std::string text;
  std::string cipher;
};

// The whole content of a test-data file; a missing file fails the test.
inline std::string testDataFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The vectors listed in testdata/vectors/INDEX (lines "name<TAB>key").
inline std::vector<Vector> loadVectors(
    const std::string& index = "vectors.tsv") {
  const std::string folder = DNC_TESTDATA_DIR "/vectors/";
  std::ifstream in(folder + index);
  EXPECT_TRUE(in) << index;
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    Vector v;
    v.name = line.substr(0, tab);
    v.key = static_cast<uint32_t>(std::stoul(line.substr(tab + 1)));
    v.text = testDataFile(folder + v.name + ".txt");
    v.cipher = testDataFile(folder + v.name + ".dnc");
    vectors.push_back(v);
  }
  return vectors;
}

// The cipher text of text under key, from the library's encoder.
inline std::string encoded(const std::string& text, uint32_t key) {
  std::string out;
  EXPECT_TRUE(encode(text, key, &out).ok());
  return out;
}

// s with its first from replaced by to; a from that s does not hold fails
// the test.
inline std::string replaced(std::string s, const std::string& from,
                            const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

// The cipher text with CR LF line ends, as text streams write on some
// platforms.
inline std::string withCrLf(const std::string& cipher) {
  std::string out;
  for (char c : cipher) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace dnc::test

#endif  // DNC_TESTS_SUPPORT_TEST_DATA_H_
