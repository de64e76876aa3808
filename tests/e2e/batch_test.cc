// End-to-end tests of dnc on many files (several INPUTs, or -r): each file
// into one beside it and back, what is printed and left for every case,
// the attributes that outputs take, and the same bytes as one file at a
// time on any number of processors.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/run.h"
#include "support/test_data.h"

namespace dnc::test {
namespace {

const std::string filter = DNC_FILTER_PATH;

// The regular files under folder, by their paths from it, with their
// contents; a symbolic link shows as "-> TARGET".
std::map<std::string, std::string> filesUnder(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      files[path] = "-> " + std::filesystem::read_symlink(entry).string();
    } else if (entry.is_regular_file()) {
      files[path] = readFile(entry.path().string());
    }
  }
  return files;
}

class Batch : public ::testing::Test {
 protected:
  RunResult dnc(const std::vector<std::string>& args, RunOptions options = {}) {
    return runTool(filter, args, dir.path(), options);
  }
  void put(const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) {
      std::filesystem::create_directories(
          std::filesystem::path(dir / name).parent_path());
      writeFile(dir / name, content);
    }
  }
  TempDir dir;
};

const std::string text1 = "Dear reader,\n";
const std::string text2 = "A second text, of more than a line of tokens.\n";
const std::string cipher1 = encoded(text1, 6172);
const std::string cipher2 = encoded(text2, 6172);
const std::string info1 =
    "marker: this tool's, \"dnc-format1\"\n"
    "key: 6172 (0x181c)\n"
    "line ends: none\n"
    "tokens: 9\n"
    "text length: 13 bytes\n"
    "well-formed: yes\n";
const std::string info2 =
    "marker: this tool's, \"dnc-format1\"\n"
    "key: 5 (0x5)\n"
    "line ends: LF\n"
    "tokens: 20\n"
    "text length: 46 bytes\n"
    "well-formed: yes\n";
const std::string fault2 =
    "line 3, column 1 (token 21): expected a token, found 'x'";

// A text past the first MiB, of 400,000 tokens, whose cipher text ends with
// a line end.
std::string largeText() {
  std::string text;
  for (int i = 0; text.size() < 1'199'986; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  text.resize(1'199'986);
  text.back() = '\n';
  return text;
}

// Each case starts from its files, runs dnc once, and leaves exactly the
// files it had and those that it lists after (which may replace some).
TEST_F(Batch, EachFileIntoOneBesideItAndBack) {
  const std::string largeCipher = encoded(largeText(), 6172);
  const struct {
    const char* label;
    std::map<std::string, std::string> before;
    std::vector<std::string> args;
    int status;
    std::string out, err;
    std::map<std::string, std::string> after;
  } cases[] = {
      {"messages in the order of the files, whichever ends first",
       {{"large.dnc", largeCipher + "x"}},
       {"-d", "large.dnc", "missing"},
       1,
       "",
       "dnc: error: large.dnc: line 40001, column 1 (token 400001): "
       "expected a token, found 'x'\n"
       "dnc: error: missing: No such file or directory\n"
       "dnc: 2 of 2 files failed\n",
       {}},
      {"names with spaces, line feeds and leading dashes",
       {{"a.txt", text1},
        {"b c", text2},
        {"line\nfeed", text1},
        {"-lead", text2}},
       {"--", "a.txt", "b c", "line\nfeed", "-lead"},
       0,
       "",
       "",
       {{"a.txt.dnc", cipher1},
        {"b c.dnc", cipher2},
        {"line\nfeed.dnc", cipher1},
        {"-lead.dnc", cipher2}}},
      {"with a key",
       {{"a", text1}, {"b", text2}},
       {"-k", "0x1f", "a", "b"},
       0,
       "",
       "",
       {{"a.dnc", encoded(text1, 31)}, {"b.dnc", encoded(text2, 31)}}},
      {"decrypted back to their names",
       {{"a.txt.dnc", cipher1}, {"b c.dnc", cipher2}},
       {"-d", "a.txt.dnc", "b c.dnc"},
       0,
       "",
       "",
       {{"a.txt", text1}, {"b c", text2}}},
      {"an existing output is left, the others go on",
       {{"a", text1}, {"b", text2}, {"a.dnc", "older\n"}},
       {"a", "b"},
       1,
       "",
       "dnc: error: a.dnc: exists; give -f to replace it\n"
       "dnc: 1 of 2 files failed\n",
       {{"b.dnc", cipher2}}},
      {"an existing output is replaced with -f",
       {{"a", text1}, {"b", text2}, {"a.dnc", "older\n"}},
       {"-f", "a", "b"},
       0,
       "",
       "",
       {{"a.dnc", cipher1}, {"b.dnc", cipher2}}},
      {"an existing text is replaced with -f",
       {{"a.dnc", cipher1}, {"b.dnc", cipher2}, {"a", "older\n"}},
       {"-d", "--force", "a.dnc", "b.dnc"},
       0,
       "",
       "",
       {{"a", text1}, {"b", text2}}},
      {"a file that fails among good ones",
       {{"a", text1}, {"c", text2}},
       {"a", "missing", "c"},
       1,
       "",
       "dnc: error: missing: No such file or directory\n"
       "dnc: 1 of 3 files failed\n",
       {{"a.dnc", cipher1}, {"c.dnc", cipher2}}},
      {"a damaged cipher text leaves no text",
       {{"bad.dnc", cipher2 + "x"}, {"good.dnc", cipher1}},
       {"-d", "bad.dnc", "good.dnc"},
       1,
       "",
       "dnc: error: bad.dnc: " + fault2 + "\ndnc: 1 of 2 files failed\n",
       {{"good", text1}}},
      {"salvage writes the text of a damaged file and counts it",
       {{"bad.dnc", cipher2 + "x"}, {"good.dnc", cipher1}},
       {"-d", "--salvage", "bad.dnc", "good.dnc"},
       1,
       "",
       "dnc: error: bad.dnc: line 3, column 1 (token 21): expected a token, "
       "found 'x'\n"
       "dnc: bad.dnc: 1 fault; 0 lines and 3 bytes filled\n"
       "dnc: 1 of 2 files failed or had faults\n",
       {{"bad", text2 + "???"}, {"good", text1}}},
      {"encrypting, a name that ends in the suffix is not taken",
       {{"a", text1}, {"b.dnc", cipher2}},
       {"a", "b.dnc"},
       1,
       "",
       "dnc: error: b.dnc: already ends in .dnc; ignored\n"
       "dnc: 1 of 2 files failed\n",
       {{"a.dnc", cipher1}}},
      {"decrypting, a name without the suffix is not taken",
       {{"a.dnc", cipher1}, {"b.txt", text2}, {".dnc", cipher1}},
       {"-d", "b.txt", "a.dnc", ".dnc"},
       1,
       "",
       "dnc: error: b.txt: does not end in .dnc; ignored\n"
       "dnc: error: .dnc: has no name before .dnc; ignored\n"
       "dnc: 2 of 3 files failed\n",
       {{"a", text1}}},
      {"another suffix, encrypting",
       {{"a", text1}, {"b.dnc", text2}},
       {"--suffix", ".x", "a", "b.dnc"},
       0,
       "",
       "",
       {{"a.x", cipher1}, {"b.dnc.x", cipher2}}},
      {"another suffix, decrypting",
       {{"a.x", cipher1}, {"b.enc", cipher2}},
       {"-d", "--suffix=.enc", "a.x", "b.enc"},
       1,
       "",
       "dnc: error: a.x: does not end in .enc; ignored\n"
       "dnc: 1 of 2 files failed\n",
       {{"b", text2}}},
      {"--check tells each file by name",
       {{"good.dnc", cipher1}, {"bad.dnc", cipher2 + "x"}, {"t", cipher1}},
       {"--check", "good.dnc", "bad.dnc", "t"},
       1,
       "good.dnc: well-formed\nt: well-formed\n",
       "dnc: error: bad.dnc: " + fault2 + "\ndnc: 1 of 3 files failed\n",
       {}},
      {"--info describes each file by name",
       {{"a.dnc", cipher1}, {"b.dnc", encoded(text2, 5)}, {"c.dnc", ""}},
       {"--info", "a.dnc", "missing", "b.dnc"},
       1,
       "file: a.dnc\n" + info1 + "\nfile: b.dnc\n" + info2,
       "dnc: error: missing: No such file or directory\n"
       "dnc: 1 of 3 files failed\n",
       {}},
      {"a folder without -r",
       {{"tree/a", text1}, {"top", text2}},
       {"tree", "top"},
       1,
       "",
       "dnc: error: tree: is a folder; ignored without -r\n"
       "dnc: 1 of 2 files failed\n",
       {{"top.dnc", cipher2}}},
      {"-r: every file below, in every folder, not the suffixed ones",
       {{"tree/a", text1}, {"tree/sub/b c", text2}, {"tree/old.dnc", "x"}},
       {"-r", "tree"},
       0,
       "",
       "",
       {{"tree/a.dnc", cipher1}, {"tree/sub/b c.dnc", cipher2}}},
      {"-r: decrypting, the suffixed files only",
       {{"tree/a.dnc", cipher1}, {"tree/sub/b.dnc", cipher2}, {"tree/n", "x"}},
       {"-d", "--recursive", "tree/"},
       0,
       "",
       "",
       {{"tree/a", text1}, {"tree/sub/b", text2}}},
      {"-r: one file named",
       {{"a", text1}},
       {"-r", "a"},
       0,
       "",
       "",
       {{"a.dnc", cipher1}}},
      {"-r: --check of a tree",
       {{"tree/a.dnc", cipher1}, {"tree/b.dnc", cipher2 + "x"}, {"tree/n", ""}},
       {"-r", "--check", "tree"},
       1,
       "tree/a.dnc: well-formed\n",
       "dnc: error: tree/b.dnc: " + fault2 + "\ndnc: 1 of 2 files failed\n",
       {}},
      {"an output that is another input is left as it is",
       {{"a.dnc.dnc", encoded(cipher1, 6172)}, {"a.dnc", cipher1}},
       {"-d", "-f", "a.dnc.dnc", "a.dnc"},
       1,
       "",
       "dnc: error: a.dnc: is also an input of this run; it is left as it "
       "is\ndnc: 1 of 2 files failed\n",
       {{"a", text1}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    put(c.before);
    const RunResult r = dnc(c.args);
    EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    std::map<std::string, std::string> expected = c.before;
    for (const auto& [name, content] : c.after) expected[name] = content;
    EXPECT_EQ(filesUnder(dir.path()), expected) << c.label;
  }
}

// Links given by name are followed; those met in a folder under -r are
// not, and are named in a note that does not fail the run.
TEST_F(Batch, FollowsSymbolicLinksOnlyWhenNamed) {
  put({{"tree/a", text1}, {"tree/sub/b", text2}, {"far", text2}});
  ASSERT_EQ(::symlink("a", (dir / "tree/link").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (dir / "tree/folder-link").c_str()), 0);
  ASSERT_EQ(::symlink("../far", (dir / "tree/out").c_str()), 0);
  ASSERT_EQ(::symlink("tree/a", (dir / "named").c_str()), 0);
  const RunResult r = dnc({"-r", "tree", "named"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "dnc: tree/folder-link: is a symbolic link to a folder; not "
            "followed under -r\n"
            "dnc: tree/link: is a symbolic link; not followed under -r\n"
            "dnc: tree/out: is a symbolic link; not followed under -r\n");
  EXPECT_EQ(filesUnder(dir.path()), (std::map<std::string, std::string>{
                                        {"far", text2},
                                        {"named", "-> tree/a"},
                                        {"named.dnc", cipher1},
                                        {"tree/a", text1},
                                        {"tree/a.dnc", cipher1},
                                        {"tree/folder-link", "-> sub"},
                                        {"tree/link", "-> a"},
                                        {"tree/out", "-> ../far"},
                                        {"tree/sub/b", text2},
                                        {"tree/sub/b.dnc", cipher2},
                                    }));
}

// Every output has its input's permission bits (whatever the umask),
// modification time and, where the process may give it, owner; on both
// paths of writing (one thread, and the stream's threads for a large file)
// and when it replaces a file.
TEST_F(Batch, OutputsTakeTheModeTimeAndOwnerOfTheirInputs) {
  std::string large;
  for (int i = 0; large.size() < 1'500'000; ++i) {
    large += "line " + std::to_string(i) + "\n";
  }
  const struct {
    const char* name;
    std::string text;
    mode_t mode;
    timespec modified;
  } files[] = {
      {"private", text1, 0600, {1'000'000'000, 123'456'789}},
      {"shared", text2, 0640, {1'600'000'000, 5}},
      {"script", text1, 0754, {86'400, 0}},
      {"large", large, 0604, {1'700'000'000, 999'999'999}},
  };
  std::vector<std::string> names;
  for (const auto& f : files) {
    writeFile(dir / f.name, f.text);
    ASSERT_EQ(::chmod((dir / f.name).c_str(), f.mode), 0);
    const timespec times[2] = {{0, UTIME_OMIT}, f.modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / f.name).c_str(), times, 0), 0);
    names.push_back(f.name);
  }
  writeFile(dir / "shared.dnc", "older\n");
  ASSERT_EQ(::chmod((dir / "shared.dnc").c_str(), 0666), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "private").c_str(), 65534, 65534), 0);
  }
  auto check = [&](const std::string& path, const auto& f,
                   const std::string& what) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << what;
    EXPECT_EQ(st.st_mode & 07777, f.mode) << what;
    EXPECT_EQ(st.st_mtim.tv_sec, f.modified.tv_sec) << what;
    EXPECT_EQ(st.st_mtim.tv_nsec, f.modified.tv_nsec) << what;
    if (root && std::string(f.name) == "private") {
      EXPECT_EQ(st.st_uid, 65534u) << what;
      EXPECT_EQ(st.st_gid, 65534u) << what;
    } else {
      EXPECT_EQ(st.st_uid, ::geteuid()) << what;
    }
  };
  std::vector<std::string> args = {"-f"};
  args.insert(args.end(), names.begin(), names.end());
  RunOptions options;
  options.prefix = {"sh", "-c", "umask 077; exec \"$@\"", "sh"};
  RunResult r = dnc(args, options);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& f : files) {
    EXPECT_EQ(readFile(dir / (std::string(f.name) + ".dnc")),
              encoded(f.text, 6172))
        << f.name;
    check(dir / (std::string(f.name) + ".dnc"), f,
          std::string(f.name) + ".dnc");
  }
  // Back again, over the texts.
  args = {"-d", "-f"};
  for (const std::string& name : names) args.push_back(name + ".dnc");
  r = dnc(args, options);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& f : files) {
    EXPECT_EQ(readFile(dir / f.name), f.text) << f.name;
    check(dir / f.name, f, f.name);
  }
}

// Many files, small and large, give the bytes that one file at a time
// gives, on all processors and on one, and come back whole.
TEST_F(Batch, ManyFilesGiveTheBytesOfOneAtATime) {
  std::vector<std::string> names, texts;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const size_t size = i == 7 ? 3'000'000 : i == 150 ? 1'200'000 : i * 37;
    for (size_t j = 0; text.size() < size; ++j) {
      text += std::to_string(i * j) + (j % 9 == 0 ? "\n" : " ");
    }
    text.resize(size);
    if (!text.empty()) text.back() = '\n';
    names.push_back(std::to_string(i) + ".txt");
    texts.push_back(text);
    writeFile(dir / names.back(), text);
  }
  std::vector<std::vector<std::string>> prefixes = {{}};
  if (exists("/usr/bin/taskset")) prefixes.push_back({"taskset", "-c", "0"});
  for (const auto& prefix : prefixes) {
    const std::string what = prefix.empty() ? "all processors" : "one";
    RunOptions options;
    options.prefix = prefix;
    std::vector<std::string> args = {"-f", "-k", "0xdeadbeef"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = dnc(args, options);
    ASSERT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(r.err, "") << what;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(readFile(dir / (names[i] + ".dnc")) ==
                  encoded(texts[i], 0xdeadbeef))
          << what << ", " << names[i];
      ::unlink((dir / names[i]).c_str());
    }
    args = {"-d"};
    for (const std::string& name : names) args.push_back(name + ".dnc");
    r = dnc(args, options);
    ASSERT_EQ(r.status, 0) << what << r.err;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(readFile(dir / names[i]) == texts[i])
          << what << ", " << names[i];
    }
  }
}

TEST_F(Batch, UsageErrorsSayWhatIsWrong) {
  writeFile(dir / "a", text1);
  writeFile(dir / "b", text2);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-o", "out", "a", "b"},
       "-o writes one file; it cannot go with several INPUTs"},
      {{"-r", "-o", "out", "a"}, "-o writes one file; it cannot go with -r"},
      {{"a", "-"},
       "standard input ('-') cannot go with several INPUTs (name a file "
       "called - as ./-)"},
      {{"-r", "-"},
       "standard input ('-') cannot go with -r (name a file called - as "
       "./-)"},
      {{"-r"}, "-r needs an INPUT: a folder or a file"},
      {{"--suffix", ".x", "a"}, "--suffix goes with several INPUTs or -r"},
      {{"--suffix", "", "a", "b"},
       "option --suffix needs a suffix without '/', not ''"},
      {{"--suffix", "x/y", "a", "b"},
       "option --suffix needs a suffix without '/', not 'x/y'"},
      {{"-d", "--keep-padding", "--check", "a", "b"},
       "-d/--decrypt and --check cannot go together"},
  };
  for (const auto& c : cases) {
    const RunResult r = dnc(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "dnc: " + c.message + "\nTry 'dnc --help'.\n");
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace dnc::test
