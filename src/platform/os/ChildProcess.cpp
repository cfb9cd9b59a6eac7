// Child programs on Linux: posix_spawnp with an argument vector, waitpid polling with a time-out.
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The parent's environment, which start copies into the child's environment.
extern char** environ;

namespace gw::os {

namespace {
// wait checks whether the child has ended every 5 ms.
constexpr auto kPollStep = std::chrono::milliseconds(5);
// After terminate, a child still running 500 ms later gets SIGKILL in wait.
constexpr auto kTermGrace = std::chrono::milliseconds(500);
} // namespace

ChildProcess::~ChildProcess()
{
    std::lock_guard lock(mutex_);
    // A child still running is killed and reaped with a blocking wait, so no zombie is left.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        reapLocked(true);
    }
}

bool ChildProcess::start(const std::vector<std::string>& argv)
{
    return start(argv, Options{});
}

bool ChildProcess::start(const std::vector<std::string>& argv, const Options& options)
{
    std::lock_guard lock(mutex_);
    // The result is reset on every call, failures included.
    result_ = Result{};
    // A child that has been reaped may be replaced; one still running may not.
    if (argv.empty() || (pid_ > 0 && !reaped_)) {
        result_.state = State::StartFailed;
        result_.error = argv.empty() ? "no program given" : "a child is already running";
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers point into argv's strings, which stay alive through the spawn call below.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int outFlags = O_WRONLY | O_CREAT | O_TRUNC;
    // An empty outputPath sends stdout to /dev/null; otherwise the file is created or truncated
    // with mode 0600.
    posix_spawn_file_actions_addopen(&actions, 1, options.outputPath.empty() ? "/dev/null" : options.outputPath.c_str(),
                                     options.outputPath.empty() ? O_WRONLY : outFlags, 0600);
    if (!options.errorPath.empty() && options.errorPath == options.outputPath) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);  // one file, one offset: the two stay in order
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, options.errorPath.empty() ? "/dev/null" : options.errorPath.c_str(),
                                         options.errorPath.empty() ? O_WRONLY : outFlags, 0600);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // In the child, every descriptor from 3 up is closed; with older glibc, descriptors without
    // close-on-exec are inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    // SIGPIPE, SIGTERM and SIGINT go back to their default action in the child, whatever the
    // parent set. The child's signal mask is emptied.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The default-signal set and the mask take effect only with these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The environment: ours, with the given entries replacing those of the same name.
    std::vector<std::string> envStrings;
    // An entry's name is the text before its first '='. Inherited entries whose name appears in
    // options.env are dropped, and the options.env entries are appended, so "PATH=/x" replaces the
    // inherited PATH.
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                          [&](const std::string& o) { return o.substr(0, o.find('=')) == name; });
        if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    envp.reserve(envStrings.size() + 1);
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp returns an error number rather than setting errno, hence strerror(rc) below.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result_.state = State::StartFailed;
        result_.error = std::string(argv[0]) + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    reaped_ = false;
    terminateRequested_ = false;
    result_.state = State::Running;
    return true;
}

bool ChildProcess::reapLocked(bool block)
{
    // With no child, or one already reaped, there is nothing to wait for, so it counts as ended.
    if (pid_ <= 0 || reaped_)
        return true;
    int status = 0;
    pid_t r;
    do {
        // With WNOHANG, a waitpid result of 0 means the child is still running.
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    reaped_ = true;
    // A waitpid failure still marks the child reaped and records it as Signalled, with exitCode
    // and signal as start reset them.
    if (r < 0) {
        result_.state = State::Signalled;
        return true;
    }
    if (WIFEXITED(status)) {
        result_.state = State::Exited;
        result_.exitCode = WEXITSTATUS(status);
    } else {
        result_.state = State::Signalled;
        result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return true;
}

ChildProcess::Result ChildProcess::wait(std::chrono::milliseconds timeout)
{
    // The deadline is on the steady clock, so changes to the wall clock do not move it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::steady_clock::time_point killAt{};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (pid_ <= 0 || reaped_ || reapLocked(false))
                return result_;
            const auto now = std::chrono::steady_clock::now();
            // The grace period starts at the first poll that sees the terminate request, not at
            // the terminate call itself.
            if (terminateRequested_ && killAt == std::chrono::steady_clock::time_point{})
                killAt = now + kTermGrace;
            if (now >= deadline || (killAt != std::chrono::steady_clock::time_point{} && now >= killAt)) {
                // TimedOut is set only when the deadline passed without a terminate request; a
                // terminated child keeps the state its reaping recorded.
                const bool timedOut = now >= deadline && !terminateRequested_;
                ::kill(pid_, SIGKILL);
                reapLocked(true);
                if (timedOut)
                    result_.state = State::TimedOut;
                return result_;
            }
        }
        // The sleep happens outside the lock, so terminate and the other accessors can take it
        // meanwhile.
        std::this_thread::sleep_for(kPollStep);
    }
}

bool ChildProcess::terminate()
{
    std::lock_guard lock(mutex_);
    if (pid_ <= 0 || reaped_)
        return false;
    terminateRequested_ = true;
    // True only when SIGTERM was sent; wait enforces the grace period after it.
    return ::kill(pid_, SIGTERM) == 0;
}

pid_t ChildProcess::pid() const
{
    std::lock_guard lock(mutex_);
    return pid_;
}

bool ChildProcess::running() const
{
    std::lock_guard lock(mutex_);
    return pid_ > 0 && !reaped_;
}

bool ChildProcess::ended()
{
    std::lock_guard lock(mutex_);
    // Non-blocking: true once the child has been reaped, or when none was started.
    return reapLocked(false);
}

ChildProcess::Result ChildProcess::result() const
{
    std::lock_guard lock(mutex_);
    return result_;
}

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    return run(argv, timeout, Options{});
}

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                       const Options& options)
{
    ChildProcess child;
    // On a failed start, result_ holds StartFailed and its reason. Otherwise wait reaps the child
    // before returning.
    if (!child.start(argv, options))
        return child.result_;
    return child.wait(timeout);
}

} // namespace gw::os
