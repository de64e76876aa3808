#include "tool/batch_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dnc {
namespace {

// Encrypting keeps the whole name and adds the suffix; decrypting takes it
// off again; a name that the mode cannot take says why.
TEST(BatchOutputName, AddsOrTakesOffTheSuffix) {
  const struct {
    JobMode mode;
    std::string path, suffix, output, why;
  } cases[] = {
      {JobMode::encrypt, "notes.txt", ".dnc", "notes.txt.dnc", ""},
      {JobMode::encrypt, "./v1.2/a.txt", ".dnc", "./v1.2/a.txt.dnc", ""},
      {JobMode::encrypt, ".profile", ".dnc", ".profile.dnc", ""},
      {JobMode::encrypt, "-a", ".dnc", "-a.dnc", ""},
      {JobMode::encrypt, "a b\nc", ".dnc", "a b\nc.dnc", ""},
      {JobMode::encrypt, "notes.dnc", ".dnc", "",
       "already ends in .dnc; ignored"},
      {JobMode::encrypt, "notes.dnc", ".x", "notes.dnc.x", ""},
      {JobMode::encrypt, "notes", "_enc", "notes_enc", ""},
      {JobMode::decrypt, "notes.txt.dnc", ".dnc", "notes.txt", ""},
      {JobMode::decrypt, "dir.dnc/a.dnc", ".dnc", "dir.dnc/a", ""},
      {JobMode::decrypt, "notes.txt", ".dnc", "",
       "does not end in .dnc; ignored"},
      {JobMode::decrypt, "notes.DNC", ".dnc", "",
       "does not end in .dnc; ignored"},
      {JobMode::decrypt, "notes.dnc", ".x", "", "does not end in .x; ignored"},
      {JobMode::decrypt, ".dnc", ".dnc", "",
       "has no name before .dnc; ignored"},
      {JobMode::decrypt, "dir/.dnc", ".dnc", "",
       "has no name before .dnc; ignored"},
      {JobMode::decrypt, "a.dnc.dnc", ".dnc", "a.dnc", ""},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(batchOutputName(c.mode, c.path, c.suffix, &why), c.output)
        << c.path << " " << c.suffix;
    EXPECT_EQ(why, c.why) << c.path << " " << c.suffix;
  }
}

class GatherBatchFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dnc-batch-files-XXXXXX")
            .string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The path of name in the test's folder.
  std::string at(const std::string& name) const { return root_ + name; }
  void file(const std::string& name, const std::string& content = "") const {
    std::ofstream(at(name), std::ios::binary) << content;
  }
  void folder(const std::string& name, mode_t mode = 0755) const {
    ASSERT_EQ(::mkdir(at(name).c_str(), mode), 0);
  }
  void link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0);
  }

  // The files of the operands (names in the test's folder), each as
  // "path -> output", "path: error" or "path (note)", without the folder.
  std::vector<std::string> gathered(const std::vector<std::string>& operands,
                                    bool recursive, JobMode mode,
                                    const std::string& suffix = ".dnc") const {
    std::vector<std::string> paths;
    for (const std::string& o : operands) paths.push_back(at(o));
    std::vector<std::string> lines;
    for (const BatchFile& f :
         gatherBatchFiles(paths, recursive, mode, suffix)) {
      const std::string path = f.path.substr(root_.size());
      if (!f.error.empty()) {
        lines.push_back(path + ": " + f.error);
      } else if (!f.note.empty()) {
        lines.push_back(path + " (" + f.note + ")");
      } else {
        lines.push_back(
            path + " -> " +
            (f.output.empty() ? "" : f.output.substr(root_.size())));
      }
    }
    return lines;
  }

  std::string root_;
};

// A tree with files, a deeper folder, links to a file and to a folder, a
// named pipe and files that the modes pass over by their names: the order
// is that of the names, depth first, and every kind of file goes its way.
TEST_F(GatherBatchFiles, WalksFoldersInOrderAndFollowsOnlyNamedLinks) {
  folder("tree");
  folder("tree/sub");
  file("tree/b.txt", "bb");
  file("tree/a.txt", "a");
  file("tree/sub/c", "ccc");
  file("tree/old.dnc");
  file("tree/sub/.dnc");
  link("a.txt", "tree/link");
  link("sub", "tree/sublink");
  link("a.txt", "tree/l.dnc");
  ASSERT_EQ(::mkfifo(at("tree/fifo").c_str(), 0600), 0);
  file("top.txt");
  link("tree/a.txt", "named-link");

  EXPECT_EQ(gathered({"tree", "top.txt", "named-link"}, true, JobMode::encrypt),
            (std::vector<std::string>{
                "tree/a.txt -> tree/a.txt.dnc",
                "tree/b.txt -> tree/b.txt.dnc",
                "tree/fifo (is a named pipe, not a regular file; passed "
                "over)",
                "tree/link (is a symbolic link; not followed under -r)",
                "tree/sub/c -> tree/sub/c.dnc",
                "tree/sublink (is a symbolic link to a folder; not followed "
                "under -r)",
                "top.txt -> top.txt.dnc",
                "named-link -> named-link.dnc",
            }));
  EXPECT_EQ(gathered({"tree/"}, true, JobMode::decrypt),
            (std::vector<std::string>{
                "tree/l.dnc (is a symbolic link; not followed under -r)",
                "tree/old.dnc -> tree/old",
                "tree/sublink (is a symbolic link to a folder; not followed "
                "under -r)",
            }));
  // --check and --info take the suffixed files under a folder, any file
  // named.
  EXPECT_EQ(gathered({"tree", "top.txt"}, true, JobMode::check),
            (std::vector<std::string>{
                "tree/l.dnc (is a symbolic link; not followed under -r)",
                "tree/old.dnc -> ",
                "tree/sublink (is a symbolic link to a folder; not followed "
                "under -r)",
                "top.txt -> ",
            }));
  EXPECT_EQ(gathered({"tree/sub"}, true, JobMode::encrypt, ".x"),
            (std::vector<std::string>{"tree/sub/.dnc -> tree/sub/.dnc.x",
                                      "tree/sub/c -> tree/sub/c.x"}));
  const std::vector<BatchFile> sized =
      gatherBatchFiles({at("tree/b.txt")}, false, JobMode::info, ".dnc");
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0].size, 2u);
  EXPECT_FALSE(sized[0].found);
}

TEST_F(GatherBatchFiles, NamedFilesThatCannotBeTakenSayWhy) {
  folder("folder");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  file("a.dnc");
  file("plain");
  EXPECT_EQ(gathered({"absent", "folder", "fifo", "a.dnc", "plain/"}, false,
                     JobMode::encrypt),
            (std::vector<std::string>{
                "absent: No such file or directory",
                "folder: is a folder; ignored without -r",
                "fifo: is a named pipe, not a regular file; ignored",
                "a.dnc: already ends in .dnc; ignored",
                "plain/: Not a directory",
            }));
  EXPECT_EQ(gathered({"plain", "a.dnc"}, false, JobMode::decrypt),
            (std::vector<std::string>{"plain: does not end in .dnc; ignored",
                                      "a.dnc -> a"}));
  // A folder that cannot be read is an error in its place.
  if (::geteuid() != 0) {
    folder("folder/shut", 0);
    EXPECT_EQ(gathered({"folder"}, true, JobMode::encrypt),
              (std::vector<std::string>{"folder/shut: Permission denied"}));
    ASSERT_EQ(::chmod(at("folder/shut").c_str(), 0755), 0);
  }
}

}  // namespace
}  // namespace dnc
