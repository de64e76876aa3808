// What every tool's main does around its own work.
#ifndef DNC_TOOL_RUN_TOOL_H_
#define DNC_TOOL_RUN_TOOL_H_

#include <functional>

namespace dnc {

// Opens the standard descriptors that are closed (openStandardDescriptors()),
// installs the cleanup handlers and runs body, returning its status. A
// failed allocation anywhere in it unwinds it (which removes a temporary
// file) and ends the run with "NAME: error: out of memory" on standard
// error and status 1; memory held back for it lets the failure be thrown
// even when nothing else is left. REQUIRES: name outlives the call.
int runTool(const char* name, const std::function<int()>& body);

}  // namespace dnc

#endif  // DNC_TOOL_RUN_TOOL_H_
