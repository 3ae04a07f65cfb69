// ShellExecuteA for documents: the file goes to the host's opener, started
// through CreateProcessA (never a shell) with the host path as its one
// argument.
#include "vl/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "vl/core.h"
#include "vl/process.h"

namespace {

std::mutex sink_mutex;
vl::ShellSink shell_sink;

// One word of a command line as CreateProcessA splits it back: quoted, with
// the backslashes before a quote doubled and the quote escaped.
std::string quote_word(std::string_view word)
{
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

HINSTANCE result_code(intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

} // namespace

void vl::set_shell_sink(ShellSink sink)
{
    std::lock_guard lock(sink_mutex);
    shell_sink = std::move(sink);
}

std::string vl::shell_opener()
{
    if (const char* forced = std::getenv("VALTO_OPENER"); forced && *forced)
        return forced;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        std::string candidate = folder + "/xdg-open";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

VL_API HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                      INT show)
{
    (void)directory;
    if (operation && *operation && !vl::equal_no_case(operation, "open"))
        return result_code(SE_ERR_NOASSOC);
    if (parameters && *parameters)
        return result_code(SE_ERR_NOASSOC);
    if (!file || !*file)
        return result_code(SE_ERR_FNF);
    vl::ShellOpen request { owner, file, vl::host_path(file), show };
    struct stat st {};
    if (::stat(request.host_path.c_str(), &st) != 0)
        return result_code(SE_ERR_FNF);
    // The opener must get an absolute path: it runs in a folder of its own.
    if (request.host_path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            request.host_path = std::string(cwd) + "/" + request.host_path;
    }

    vl::ShellSink sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = shell_sink;
    }
    if (sink)
        return result_code(sink(request) ? 42 : SE_ERR_NOASSOC);

    std::string opener = vl::shell_opener();
    if (opener.empty())
        return result_code(SE_ERR_NOASSOC);
    // Both words are host absolute paths, which CreateProcessA passes
    // through; it splits the quoted words back exactly and gives them to the
    // opener in UTF-8 again.
    std::string program = vl::utf8_to_cp932(opener);
    std::string command = quote_word(program) + " " + quote_word(vl::utf8_to_cp932(request.host_path));
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = WORD(show);
    PROCESS_INFORMATION info {};
    if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
        return result_code(SE_ERR_NOASSOC);
    CloseHandle(info.hProcess);
    if (info.hThread)
        CloseHandle(info.hThread);
    return result_code(42);
}
