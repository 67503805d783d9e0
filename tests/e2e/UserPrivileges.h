// A program started as a user's shell starts it, where this test process runs with
// privileges a user lacks (root, mostly): a check that root passes would otherwise
// never be met. setpriv (util-linux) drops them before the program starts.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

// True when this process holds CAP_SYS_ADMIN, which passes a terminal's exclusive mode.
bool HoldsSysAdmin();

// `argv` started without CAP_SYS_ADMIN: through setpriv when this process holds it.
std::vector<std::string> WithoutSysAdmin(std::vector<std::string> argv);

// Whether a user with no claim on it may run `program`: it and every directory above it
// let others in. A checkout under a private home directory (root's /root) does not.
bool OthersMayRun(const std::string& program);

// `argv` started as user `uid` with group `gid` and the supplementary `groups`,
// without any privilege; this process must be root.
std::vector<std::string> AsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                const std::vector<std::string>& argv);

}  // namespace e2e
