// SPDX-License-Identifier: MIT
// Descriptor and process helpers the harness's parts share.
#pragma once

#include <string>
#include <vector>

namespace roomgrid::test {

long long nowMs();
void setCloexec(int fd);
void setNonblocking(int fd);
// Reads what is there; returns false at end of file or on a final error.
bool drainInto(int fd, std::string& sink);
// In the forked child, before exec: a step that fails ends the child with a
// line saying which, rather than running the program in the wrong setting.
void mustSucceed(bool ok, const char* what);
// argv or envp for exec, pointing into `strings`.
std::vector<char*> pointers(std::vector<std::string>& strings);

}  // namespace roomgrid::test
