// Questions about paths that the tools ask before they write a file.
#ifndef DNC_IO_PATHS_H_
#define DNC_IO_PATHS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "dnc/status.h"

namespace dnc {

// The folder that holds path: "." for a bare name.
std::string folderOf(const std::string& path);

// Whether path names the file open as fd (the same device and inode, links
// followed).
bool namesOpenFile(const std::string& path, int fd);

// Whether the two descriptors are open on the same regular file.
bool sameRegularFile(int a, int b);

// The file that writing path goes to, as fopen(path, "w") finds it: path
// itself, or, when path is a symbolic link (or a chain of them), the name
// that the last link holds, whether or not a file exists there. A relative
// link is taken from its own folder. Fails (writeFailed, without context)
// when the links go round (more than 40), or when the kernel would not
// follow one for this process: with fs.protected_symlinks set, a link in a
// sticky folder that others may write is followed only by its owner, or
// where the folder's owner owns it.
Status resolveOutput(const std::string& path, std::string* target);

// The kernel's rule for following a symbolic link (fs.protected_symlinks):
// where the rule is on, a link in a sticky folder that others may write is
// followed only by the link's owner, or where the folder's owner owns the
// link. Whether a process with file-system user id fsuid is refused the
// link, given the lstat() of the link and the stat() of its folder.
bool refusesLink(bool ruleOn, uid_t fsuid, uid_t linkOwner, uid_t folderOwner,
                 mode_t folderMode);

// The kernel's rule for opening an existing regular file to write it
// (fs.protected_regular), at level 1: in a sticky folder that others may
// write, a file is opened only by its owner, or where the folder's owner
// owns it; at level 2 also in a sticky folder that its group may write; 0
// is off. Whether a process with file-system user id fsuid is refused the
// file, given its owner and the stat() of its folder.
bool refusesRegular(int level, uid_t fsuid, uid_t fileOwner, uid_t folderOwner,
                    mode_t folderMode);

// The level of fs.protected_regular that the tools apply: as
// /proc/sys/fs/protected_regular says, or 2, the stricter, where it cannot
// be read.
int protectedRegularLevel();

// Why the existing file at path, whose lstat() or stat() is st, may not be
// replaced by a new file of this process (writeFailed, without context): a
// folder ("Is a directory"), anything else that is not a regular file ("is
// a named pipe, not a regular file"), or a regular file that the kernel's
// fs.protected_regular would not let this process open for writing. OK for
// a regular file that may be replaced, and for a symbolic link (which is
// replaced itself).
Status replaceRefusal(const std::string& path, const struct stat& st);

// What the existing file at path is when it is not a regular file: "a
// folder", "a named pipe", "a character device", ...; empty for a regular
// file. REQUIRES: mode is the st_mode of an existing file.
std::string kindOfFile(mode_t mode);

// The process's umask, read without changing it for longer than the call.
// REQUIRES: no other thread creates files meanwhile.
mode_t currentUmask();

}  // namespace dnc

#endif  // DNC_IO_PATHS_H_
