/*
 * Builds command lines that start a program with fewer privileges than this process has, by
 * putting setpriv and its options in front of the program's own arguments, and checks what this
 * process and a program's path allow. HoldsSysAdmin reads the effective capability mask of this
 * process, and WithoutSysAdmin and AsUser both build on Prefixed.
 */
#include "tests/e2e/UserPrivileges.h"

#include <linux/capability.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

// The "--" ends setpriv's options, so arguments of the program that start with a dash are not
// taken as setpriv's own.
std::vector<std::string> Prefixed(std::vector<std::string> prefix,
                                  const std::vector<std::string>& argv) {
  prefix.emplace_back("--");
  prefix.insert(prefix.end(), argv.begin(), argv.end());
  return prefix;
}

}  // namespace

bool HoldsSysAdmin() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    unsigned long long effective = 0;
    // The mask after "CapEff:" is hex digits; the bit at CAP_SYS_ADMIN's position decides the
    // answer.
    std::istringstream(line.substr(7)) >> std::hex >> effective;
    return (effective >> CAP_SYS_ADMIN & 1U) != 0;
  }
  // With no CapEff line, or no readable status file, the process counts as not holding it.
  return false;
}

std::vector<std::string> WithoutSysAdmin(std::vector<std::string> argv) {
  if (!HoldsSysAdmin()) return argv;
  // Root's program gets the bounding set as its capabilities: it goes from there.
  return Prefixed({"setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin"}, argv);
}

bool OthersMayRun(const std::string& program) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::canonical(program, error);
  if (error) return false;
  // Walks from the resolved file up through each parent to the root, and fails at the first step
  // where others lack execute permission.
  for (;; path = path.parent_path()) {
    const fs::perms perms = fs::status(path, error).permissions();
    if (error || (perms & fs::perms::others_exec) == fs::perms::none) return false;
    if (path == path.root_path()) return true;
  }
}

std::vector<std::string> AsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                const std::vector<std::string>& argv) {
  std::string list;
  for (const gid_t group : groups) list += (list.empty() ? "" : ",") + std::to_string(group);
  std::vector<std::string> prefix = {"setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(gid)};
  prefix.push_back(groups.empty() ? "--clear-groups" : "--groups=" + list);
  return Prefixed(prefix, argv);
}

}  // namespace e2e
