#include "io/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace dnc {
namespace {

TEST(RefusesLink, FollowsTheKernelsRuleForStickyFolders) {
  const mode_t tmp = S_IFDIR | 01777, sticky = S_IFDIR | 01775,
               open = S_IFDIR | 0777;
  const struct {
    bool ruleOn;
    uid_t fsuid, linkOwner, folderOwner;
    mode_t folderMode;
    bool refused;
  } cases[] = {
      {true, 0, 1000, 0, tmp, true},      // root, another user's link
      {true, 1000, 1001, 0, tmp, true},   // a user, another user's link
      {true, 1000, 1000, 0, tmp, false},  // the link's owner
      {true, 1000, 0, 0, tmp, false},     // the folder's owner owns it
      {true, 1000, 1001, 1001, tmp, false},
      {true, 1000, 1001, 0, sticky, false},  // others may not write it
      {true, 1000, 1001, 0, open, false},    // not sticky
      {false, 1000, 1001, 0, tmp, false},    // the rule is off
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusesLink(c.ruleOn, c.fsuid, c.linkOwner, c.folderOwner,
                          c.folderMode),
              c.refused)
        << c.fsuid << " " << c.linkOwner << " " << c.folderOwner << " "
        << std::oct << c.folderMode;
  }
}

TEST(RefusesRegular, FollowsTheKernelsRuleAtEachLevel) {
  const mode_t tmp = S_IFDIR | 01777, groupSticky = S_IFDIR | 01770,
               open = S_IFDIR | 0777;
  const struct {
    int level;
    uid_t fsuid, fileOwner, folderOwner;
    mode_t folderMode;
    bool refused;
  } cases[] = {
      {1, 0, 1000, 0, tmp, true},       // root, another user's file
      {1, 1000, 0, 1000, tmp, true},    // a user, root's file
      {1, 1000, 1000, 0, tmp, false},   // the file's owner
      {1, 1000, 0, 0, tmp, false},      // the folder's owner owns it
      {1, 0, 1000, 0, open, false},     // not sticky
      {1, 0, 1000, 0, groupSticky, false},  // only the group may write
      {2, 0, 1000, 0, groupSticky, true},   // which level 2 refuses too
      {2, 0, 1000, 0, tmp, true},
      {2, 0, 1000, 1000, groupSticky, false},
      {0, 0, 1000, 0, tmp, false},  // the rule is off
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusesRegular(c.level, c.fsuid, c.fileOwner, c.folderOwner,
                             c.folderMode),
              c.refused)
        << "level " << c.level << ": " << c.fsuid << " " << c.fileOwner << " "
        << c.folderOwner << " " << std::oct << c.folderMode;
  }
}

TEST(KindOfFile, NamesWhatIsNotARegularFile) {
  EXPECT_EQ(kindOfFile(S_IFREG | 0644), "");
  EXPECT_EQ(kindOfFile(S_IFDIR | 0755), "a folder");
  EXPECT_EQ(kindOfFile(S_IFIFO | 0644), "a named pipe");
  EXPECT_EQ(kindOfFile(S_IFCHR | 0666), "a character device");
  EXPECT_EQ(kindOfFile(S_IFSOCK | 0755), "a socket");
}

}  // namespace
}  // namespace dnc
