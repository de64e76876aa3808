// Questions about paths that the tools ask before they write a file.
#ifndef DNC_IO_PATHS_H_
#define DNC_IO_PATHS_H_

#include <string>

namespace dnc {

// The folder that holds path: "." for a bare name.
std::string folderOf(const std::string& path);

// Whether path names the file open as fd (the same device and inode, links
// followed).
bool namesOpenFile(const std::string& path, int fd);

// Whether an existing file at path may be replaced by an OutputFile: false,
// with the reason, when it is a folder, not a regular file, or not writable
// by this process. A path where nothing exists may be created.
bool replaceable(const std::string& path, std::string* error);

}  // namespace dnc

#endif  // DNC_IO_PATHS_H_
