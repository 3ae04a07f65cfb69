// CreateProcessA and the calls on process handles, with fork and exec (no
// shell). A program of ours built for i386 runs through $VALTO_EMULATOR.
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "vl/core.h"
#include "vl/process.h"

namespace vl {

namespace {

// Starts a host program for a Windows-style call and lets later calls wait for it, read its exit
// code or kill it through a handle. CreateProcessA splits the command line, finds the program
// file, forks, and learns through a pipe whether the exec worked before it hands out a
// ProcessObject. That object keeps the pid and what is known of the child's end. The wait, exit
// code and terminate calls all go through its poll(), which reaps the child without blocking.
// m_lock guards the recorded state.
class ProcessObject final : public KernelObject {
public:
    explicit ProcessObject(pid_t pid) : m_pid(pid) { }
    ~ProcessObject() override
    {
        // Windows lets a process run on after its last handle is closed; a
        // detached waiter keeps it from staying a zombie once it ends.
        if (!poll()) {
            // Copied because the detached thread outlives this object and must not touch its
            // members.
            pid_t pid = m_pid;
            std::thread([pid] {
                int status;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }

    pid_t pid() const { return m_pid; }

    // True once the process ended (reaping it on the first sight).
    bool poll()
    {
        std::lock_guard guard(m_lock);
        if (m_ended)
            return true;
        int status = 0;
        pid_t got;
        do
            got = ::waitpid(m_pid, &status, WNOHANG);
        while (got < 0 && errno == EINTR);
        // With WNOHANG, 0 means the child exists but has not ended yet.
        if (got == 0)
            return false;
        // From here on waitpid is not called again: the child is reaped, and the kernel may give
        // its pid to another process.
        m_ended = true;
        if (got < 0)
            m_exit_code = 0; // reaped elsewhere: nothing more to learn
        else if (m_terminated)
            m_exit_code = m_terminate_code;
        else if (WIFEXITED(status))
            m_exit_code = DWORD(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            m_exit_code = DWORD(128 + WTERMSIG(status));
        return true;
    }

    DWORD exit_code()
    {
        std::lock_guard guard(m_lock);
        return m_exit_code;
    }

    bool terminate(UINT code)
    {
        // poll() locks m_lock itself, so it has to run before the guard below; std::mutex is not
        // recursive.
        if (poll())
            return false;
        std::lock_guard guard(m_lock);
        // Makes poll() report the caller's code. Without it the SIGKILL would show as 128 + 9 =
        // 137.
        m_terminated = true;
        m_terminate_code = code;
        return ::kill(m_pid, SIGKILL) == 0;
    }

private:
    std::mutex m_lock;
    pid_t m_pid;
    bool m_ended = false;
    bool m_terminated = false;
    DWORD m_terminate_code = 0;
    // Keeps this value until poll() sees the end, so a running process reports STILL_ACTIVE.
    DWORD m_exit_code = STILL_ACTIVE;
};

// The thread handle of PROCESS_INFORMATION: closable, nothing more.
class ThreadObject final : public KernelObject { };

constexpr DWORD kErrorDirectory = 267; // ERROR_DIRECTORY: not a folder

BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

bool is_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_folder(std::string_view name)
{
    return name.find_first_of("\\/:") != std::string_view::npos;
}

std::string folder_of_program()
{
    char buffer[4096];
    // readlink adds no terminator, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    std::string path(buffer, size_t(n));
    return path.substr(0, path.find_last_of('/'));
}

// The host file of a program name: a path as given (also with ".exe"
// added when it has no extension), or a bare name searched in the folder of
// the running program, the current folder and PATH.
std::string find_program(const std::string& name)
{
    auto with_exe = [](const std::string& host) {
        if (is_file(host))
            return host;
        // Only the last path component is checked for a dot: /opt/v1.2/tool has no extension and
        // is also tried as /opt/v1.2/tool.exe.
        size_t slash = host.find_last_of('/');
        std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
        if (base.find('.') == std::string::npos && is_file(host + ".exe"))
            return host + ".exe";
        return std::string();
    };
    // A name with a folder part is tried at that one place and does not fall back to the PATH
    // search.
    if (has_folder(name))
        return with_exe(host_path(name));
    // The order decides which file wins when several folders hold the same name: the first match
    // is returned.
    std::vector<std::string> folders { folder_of_program(), "." };
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            // For the last entry colon is npos, so substr takes all that is left and the next line
            // empties rest to end the loop.
            folders.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    std::string host_name = cp932_to_utf8(name);
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        std::string found = with_exe(folder + "/" + host_name);
        if (!found.empty())
            return found;
    }
    return std::string();
}

// True for a 32-bit ELF file: one of our programs in the i386 build, which
// this machine's kernel cannot run directly.
bool is_elf32(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char ident[EI_NIDENT] = {};
    // A file shorter than the identification bytes counts as not 32-bit, so scripts and tiny files
    // take the direct path.
    bool elf32 = ::read(fd, ident, sizeof ident) == ssize_t(sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0
        && ident[EI_CLASS] == ELFCLASS32;
    ::close(fd);
    return elf32;
}

} // namespace

} // namespace vl

VL_API BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES,
                                  LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID environment,
                                  LPCSTR current_directory, LPSTARTUPINFOA, LPPROCESS_INFORMATION information)
{
    // Cleared before any check, so after a failure the caller finds null handles rather than
    // leftovers.
    if (information)
        std::memset(information, 0, sizeof *information);
    std::vector<std::string> words = vl::split_command_line(command_line ? command_line : "");
    // The application name wins over the first word when choosing the file, but words[0] is still
    // what a directly run child sees as argv[0].
    std::string program_name = application && *application ? std::string(application)
                                                            : (words.empty() ? std::string() : words[0]);
    if (program_name.empty())
        return vl::fail(ERROR_INVALID_PARAMETER);
    // With an application and no command line, the child still gets an argv[0].
    if (words.empty())
        words.push_back(program_name);
    std::string program = vl::find_program(program_name);
    if (program.empty())
        return vl::fail(ERROR_FILE_NOT_FOUND);
    if (::access(program.c_str(), X_OK) != 0)
        return vl::fail(ERROR_ACCESS_DENIED);
    std::string folder;
    if (current_directory && *current_directory) {
        folder = vl::host_path(current_directory);
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return vl::fail(vl::kErrorDirectory);
    }

    // Everything the child needs is built before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> argv_text;
    const char* emulator = std::getenv("VALTO_EMULATOR");
    std::string exec_path = program;
    if (emulator && *emulator && vl::is_elf32(program)) {
        // The emulator takes argv[0] and the host path of the program replaces words[0], so the
        // loop starts at 1: "tool /x" becomes emulator, path of tool, /x.
        argv_text.push_back(emulator);
        argv_text.push_back(program);
        // The emulator may be a bare name found like any other program. If the search fails its
        // text goes to execve as it is, and that error comes back through the pipe.
        std::string found = vl::find_program(emulator);
        exec_path = found.empty() ? std::string(emulator) : found;
        for (size_t i = 1; i < words.size(); ++i)
            argv_text.push_back(vl::cp932_to_utf8(words[i]));
    } else {
        for (const std::string& w : words)
            argv_text.push_back(vl::cp932_to_utf8(w));
    }
    // These pointers refer to the strings inside argv_text, which must not grow or change from
    // here until the exec.
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    char** env = environ;
    // The block is a run of terminated strings closed by an empty one: A=1, B=2 and an empty
    // string give two entries. With no block the child inherits environ.
    if (environment) {
        for (const char* p = static_cast<const char*>(environment); *p; p += std::strlen(p) + 1)
            env_text.emplace_back(p);
        for (std::string& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    // O_CLOEXEC carries the success signal: a working exec closes the child's write end, so the
    // parent reads end of file. A failed one leaves it open for the child to send errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return vl::fail(ERROR_NOT_ENOUGH_MEMORY);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return vl::fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (pid == 0) {
        ::close(report[0]);
        int error = 0;
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            error = errno;
        if (!error) {
            ::execve(exec_path.c_str(), argv.data(), env);
            error = errno;
        }
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // The parent has closed its own write end by now; otherwise this read would never see end of
    // file.
    int error = 0;
    ssize_t n;
    do
        n = ::read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == ssize_t(sizeof error)) {
        // The exec failed: the child is gone already; reap it.
        int status;
        ::waitpid(pid, &status, 0);
        return vl::fail(error == ENOEXEC ? ERROR_BAD_FORMAT
                                         : error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    }
    auto process = std::make_shared<vl::ProcessObject>(pid);
    if (information) {
        information->hProcess = vl::handle_insert(process);
        information->hThread = vl::handle_insert(std::make_shared<vl::ThreadObject>());
        information->dwProcessId = DWORD(pid);
        // The process id doubles as the id of the main thread, as it does on Linux.
        information->dwThreadId = DWORD(pid);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

VL_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    auto process = vl::handle_get<vl::ProcessObject>(handle);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // Also computed for INFINITE, where the loop below ignores it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Polled before the deadline is checked, so a timeout of 0 still tests the process once
        // and an ended process is reported even when time is up.
        if (process->poll())
            return WAIT_OBJECT_0;
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

VL_API BOOL WINAPI GetExitCodeProcess(HANDLE handle, LPDWORD exit_code)
{
    auto process = vl::handle_get<vl::ProcessObject>(handle);
    if (!process || !exit_code)
        return vl::fail(ERROR_INVALID_HANDLE);
    // Refreshes the state first. Without it a process that ended since the last call would still
    // read as STILL_ACTIVE.
    process->poll();
    *exit_code = process->exit_code();
    return TRUE;
}

VL_API BOOL WINAPI TerminateProcess(HANDLE handle, UINT exit_code)
{
    auto process = vl::handle_get<vl::ProcessObject>(handle);
    if (!process)
        return vl::fail(ERROR_INVALID_HANDLE);
    // Fails as well when the process has already ended, and its recorded exit code then stays as
    // it was.
    if (!process->terminate(exit_code))
        return vl::fail(ERROR_ACCESS_DENIED);
    return TRUE;
}
