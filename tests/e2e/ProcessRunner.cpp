#include "tests/e2e/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<char*> Args(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// The first executable named `program` on the PATH; empty when there is none.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    dir += '/';
    dir += program;
    if (access(dir.c_str(), X_OK) == 0) return dir;
  }
  return {};
}

// socat's address of one end of a pseudo-terminal pair.
std::string End(const std::vector<std::string>& links, std::size_t i) {
  return "pty,raw,echo=0" + (links.size() == 2 ? ",link=" + links[i] : std::string());
}

// A shell starts a program with every signal at its default action and none blocked,
// whatever this test process has set for itself (a runner that ignores SIGPIPE, say).
void ResetSignals(posix_spawnattr_t& attributes) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// The same in a forked child, before exec: async-signal-safe calls only.
bool ResetSignalsInChild() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    // SIGKILL and SIGSTOP, and the numbers no signal has, refuse: nothing to reset.
    sigaction(signal, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  return pthread_sigmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Standard output goes to the file `out`, or to the descriptor `outFd` when it is one.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
            int outFd = -1) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  ResetSignals(attributes);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outFd != -1) {
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args = Args(argv);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Waits up to `seconds` for the process to end; false when it is still running.
bool AwaitExit(pid_t pid, int seconds, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// In a forked child: `path` opened on descriptor `target`.
bool Redirect(int target, const char* path, int flags) {
  const int fd = open(path, flags, 0644);
  if (fd == -1) return false;
  if (fd == target) return true;
  const bool done = dup2(fd, target) == target;
  close(fd);
  return done;
}

// The program's path, found on the PATH when it names none.
std::string Program(const std::string& name) {
  return name.find('/') == std::string::npos ? FindOnPath(name) : name;
}

// posix_spawn cannot set a resource limit, so this forks. The parent has threads
// (the simulator), so the child makes only async-signal-safe calls before exec and
// everything it needs is prepared before the fork. SIGXFSZ takes its default action
// with every other signal, as under a shell's `ulimit -f`: what the program does
// about it is its own.
pid_t SpawnWithFileLimit(const std::vector<std::string>& argv, const std::string& out,
                         const std::string& err, long long bytes) {
  const std::string program = Program(argv[0]);
  std::vector<char*> args = Args(argv);
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (Redirect(STDIN_FILENO, "/dev/null", O_RDONLY) &&
      Redirect(STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC) &&
      Redirect(STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC) &&
      setrlimit(RLIMIT_FSIZE, &limit) == 0 && ResetSignalsInChild()) {
    execve(program.c_str(), args.data(), environ);
  }
  _exit(127);
}

// A new session whose controlling terminal is the pseudo-terminal's other end
// `terminal`, on all three standard descriptors. Forks for the same reason as above.
pid_t SpawnOnTerminal(const std::vector<std::string>& argv, const std::string& terminal) {
  const std::string program = Program(argv[0]);
  std::vector<char*> args = Args(argv);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (ResetSignalsInChild() && setsid() != -1 && Redirect(STDIN_FILENO, terminal.c_str(), O_RDWR) &&
      dup2(STDIN_FILENO, STDOUT_FILENO) == STDOUT_FILENO &&
      dup2(STDIN_FILENO, STDERR_FILENO) == STDERR_FILENO) {
    execve(program.c_str(), args.data(), environ);
  }
  _exit(127);
}

// What reaches the terminal until every descriptor of its other end is closed (the
// program ended) or `seconds` pass.
std::string ReadTerminal(int master, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string text;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{master, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the other end is closed
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Waits for `pid` (killed after `seconds`) and collects what it wrote.
ProcessResult Finish(pid_t pid, const std::string& out, const std::string& err, int seconds) {
  ProcessResult result;
  if (pid == -1) return result;
  int status = 0;
  if (!AwaitExit(pid, seconds, status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = Slurp(out);
  result.err = Slurp(err);
  return result;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& dir,
                         int seconds) {
  const std::string out = dir + "/stdout.txt";
  const std::string err = dir + "/stderr.txt";
  return Finish(Spawn(argv, out, err), out, err, seconds);
}

ProcessResult RunProcessWithFileLimit(const std::vector<std::string>& argv, const std::string& dir,
                                      long long bytes) {
  const std::string out = dir + "/stdout.txt";
  const std::string err = dir + "/stderr.txt";
  return Finish(SpawnWithFileLimit(argv, out, err, bytes), out, err, 60);
}

ProcessResult RunOnTerminal(const std::vector<std::string>& argv, int seconds) {
  ProcessResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char terminal[128];
  if (master == -1 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, terminal, sizeof terminal) != 0) {
    if (master != -1) close(master);
    return result;
  }
  const pid_t pid = SpawnOnTerminal(argv, terminal);
  if (pid != -1) {
    result.out = ReadTerminal(master, seconds);
    result.status = Finish(pid, "/dev/null", "/dev/null", 1).status;
  }
  close(master);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& dir,
                                     const std::string& name, long long fileLimit)
    : outPath_(dir + "/" + name + "-out.txt"), errPath_(dir + "/" + name + "-err.txt") {
  // An earlier process of that name must not speak for this one: under qemu-arm the
  // spawn returns before the child has opened (and emptied) its files.
  std::remove(outPath_.c_str());
  std::remove(errPath_.c_str());
  if (argv.empty()) return;
  pid_ = fileLimit > 0 ? SpawnWithFileLimit(argv, outPath_, errPath_, fileLimit)
                       : Spawn(argv, outPath_, errPath_);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, int standardOutput,
                                     const std::string& dir, const std::string& name)
    : BackgroundProcess({}, dir, name) {
  if (!argv.empty()) pid_ = Spawn(argv, outPath_, errPath_, standardOutput);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ != -1) stop(SIGTERM);
}

int BackgroundProcess::stop(int signal, int seconds) {
  if (pid_ == -1) return -1;
  kill(pid_, signal);
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                               std::chrono::seconds(seconds));
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BackgroundProcess::signal(int signal) const {
  if (pid_ != -1) kill(pid_, signal);
}

int BackgroundProcess::waitExit(int seconds) {
  int status = 0;
  if (pid_ == -1 || !AwaitExit(pid_, seconds, status)) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BackgroundProcess::out() const {
  return Slurp(outPath_);
}

std::string BackgroundProcess::err() const {
  return Slurp(errPath_);
}

// socat names each end on stderr ("... N PTY is /dev/pts/7"); the pair is usable
// once it says it starts transferring.
PtyPair::PtyPair(const std::string& dir, const std::vector<std::string>& links)
    : socat_(OnPath("socat")
                 ? std::vector<std::string>{"socat", "-d", "-d", End(links, 0), End(links, 1)}
                 : std::vector<std::string>{},
             dir, "socat") {
  if (!socat_.started()) return;
  const std::string marker = "PTY is ";
  std::vector<std::string> names;
  const bool up = socat_.waitFor(
      [&](const std::string& text) {
        names.clear();
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
          at += marker.size();
          names.push_back(text.substr(at, text.find_first_of(" \n", at) - at));
        }
        return names.size() == 2 && text.find("starting data transfer") != std::string::npos;
      },
      true);
  if (!up) return;
  first_ = links.size() == 2 ? links[0] : names[0];
  second_ = links.size() == 2 ? links[1] : names[1];
}

bool OnPath(const std::string& program) {
  return !FindOnPath(program).empty();
}

}  // namespace e2e
