// The command line of the framework stand-in, carried by VLWATCH3.DLL and run
// by vlwatch and VLLISTN3.EXE (see kUsage). While the polls say a job of the
// printer is being printed, the printing mapping of the printer is held (see
// PrintingMapping).
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Framework.h"
#include "Levels.h"
#include "Monitor.h"
#include "StatusSocket.h"
#include "StatusText.h"
#include "Targets.h"
#include "vl/core.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/profile.h"
#include "vl/registry.h"
#include "vl/usage.h"
#include "vl/window.h"
#include "vl/winstyles.h"

namespace {

// Turns a command line into one run and an exit code. parse fills the Options, and VlWatchMain
// answers help and status before the framework is loaded, then sends monitor, watch and unwatch to
// their own functions. The other commands share one path: list the notify items, open the channel,
// make sure of the printer key, then show the window or loop over polls or receives. The signal
// handler only raises stop_requested, which that loop and window_tick read. window_run carries the
// objects of a window run to the timer's callback, which has no other way to reach them.
struct Options {
    std::string command;
    std::string printer;
    std::string section = "TN-500";
    std::string model; // watch the printer as this model (empty: as it reports itself)
    std::string resources;
    int count = 1;
    int interval_ms = 1000;
    bool json = false;
    bool compact = false;
    bool count_given = false;
    bool once = false;
    bool tray = true;
    watch::Popup popup = watch::Popup::Notification;
    std::string snapshot_dir;
};

// Set by SIGINT and SIGTERM: the loops end and the printing mapping is let go.
volatile std::sig_atomic_t stop_requested = 0;

// Sets a flag and nothing more, since little else is allowed inside a signal handler. The run ends
// when the poll loop or window_tick next looks at it.
void on_stop_signal(int) { stop_requested = 1; }

void install_stop_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a sleep ends at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const char kUsage[] =
    "usage: vlwatch poll PRINTER [--count N] [--interval MS] [--json] [--profile-section NAME] [--model MODEL]\n"
    "                            [--resources FILE]\n"
    "       vlwatch listen PRINTER [--count N] [--interval MS]\n"
    "       vlwatch window PRINTER [--compact] [--snapshot DIR] [--count N] [--interval MS]\n"
    "                              [--profile-section NAME] [--model MODEL] [--resources FILE]\n"
    "       vlwatch monitor [--interval MS] [--popup notification|compact] [--no-tray] [--once] [--json]\n"
    "                       [--profile-section NAME] [--resources FILE]\n"
    "       vlwatch watch PRINTER [--profile-section NAME]\n"
    "       vlwatch unwatch PRINTER\n"
    "       vlwatch status [--json]\n"
    "--profile-section names the model's section of the profile file (default TN-500); --model MODEL watches\n"
    "a network printer as that model, as vlprinters add --model does (it is kept in the printer's settings).\n";

int usage() { return vl::usage_error(kUsage); }

// A whole decimal number in [low, high], the whole text and nothing else.
bool whole_number(const char* text, int low, int high, int& out)
{
    // from_chars reports an empty text or an overflow as an error and takes no plus sign, so ""
    // and "+5" are refused. "12x" is refused because reading stops at the x, before the end. On
    // refusal the caller's number keeps its old value.
    const char* end = text + std::strlen(text);
    int value = 0;
    auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || text == end || value < low || value > high)
        return false;
    out = value;
    return true;
}

// parse uses this twice: to know the command, and to decide whether the second argument is a
// printer name. A new command that takes a printer has to be added here.
bool needs_printer(const std::string& command)
{
    return command == "poll" || command == "listen" || command == "window" || command == "watch"
        || command == "unwatch";
}

// False after naming the problem on stderr (the caller adds the usage).
bool parse(int argc, char** argv, Options& options)
{
    auto refuse = [](const std::string& problem) {
        std::fprintf(stderr, "vlwatch: %s\n", problem.c_str());
        return false;
    };
    if (argc < 2)
        return false;
    options.command = argv[1];
    if (!needs_printer(options.command) && options.command != "monitor" && options.command != "status")
        return refuse("unknown command " + options.command);
    int first = 2;
    if (needs_printer(options.command)) {
        // A leading dash is refused so that in "poll --json" the option is not taken for a printer
        // of that name.
        if (argc < 3 || argv[2][0] == '-')
            return refuse(options.command + " needs a printer name");
        // From here on the name is held in CP932, as are the section and the model, and is turned
        // back to UTF-8 when printed. The snapshot folder and the resource file stay as typed.
        options.printer = vl::utf8_to_cp932(argv[2]);
        first = 3;
    }
    // Options are checked for their form but not against the command: "poll --compact" is
    // accepted, and the flag is simply not read.
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i onto the value, so the loop's own step then passes over it. It takes whatever
        // comes next, even another option: in "--count --json" the number check refuses "--json".
        // Null means the option was the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--compact") {
            options.compact = true;
        } else if (arg == "--once") {
            options.once = true;
        } else if (arg == "--no-tray") {
            options.tray = false;
        } else if (arg == "--snapshot" || arg == "--count" || arg == "--interval" || arg == "--profile-section"
                   || arg == "--model" || arg == "--resources" || arg == "--popup") {
            const char* v = value();
            if (!v)
                return refuse(arg + " needs a value");
            // Bounded: a run always stops by itself.
            if (arg == "--count") {
                if (!whole_number(v, 1, 100000, options.count))
                    return refuse("--count needs a whole number from 1 to 100000, not " + std::string(v));
                // Tells a typed --count 1 from the default of 1. Without this the window run would
                // close itself after one tick when no count was given.
                options.count_given = true;
            } else if (arg == "--interval") {
                if (!whole_number(v, 0, 600000, options.interval_ms))
                    return refuse("--interval needs a whole number from 0 to 600000, not " + std::string(v));
            } else if (arg == "--profile-section") {
                options.section = vl::utf8_to_cp932(v);
                if (options.section.empty())
                    return refuse("--profile-section needs a section name");
            } else if (arg == "--model") {
                options.model = vl::utf8_to_cp932(v);
                if (options.model.empty())
                    return refuse("--model needs a model name");
            } else if (arg == "--popup") {
                if (std::strcmp(v, "notification") == 0)
                    options.popup = watch::Popup::Notification;
                else if (std::strcmp(v, "compact") == 0)
                    options.popup = watch::Popup::Compact;
                else
                    return refuse("--popup takes notification or compact, not " + std::string(v));
            } else if (arg == "--snapshot") {
                options.snapshot_dir = v;
            } else {
                // Only --resources is left by now. Another option with a value needs its own
                // branch above, or its value would land here.
                options.resources = v;
            }
        } else {
            return refuse("unknown option " + arg);
        }
    }
    return true;
}

// GetProcAddress gives an address without a type, so these must match the module's functions; the
// compiler cannot notice a wrong parameter.
typedef int32_t (*PrGetPrnDataFn)(int32_t, int32_t, int32_t, int32_t*, uint8_t**);
typedef int32_t (*PrStartWCHFn)(const char*, const char*, const char*, const char*, const char*);

// The message boxes that headless windows of this process wrote down since
// the run began, printed as they come: without a display nobody saw them.
class MessageEcho {
public:
    MessageEcho()
        : m_path(vl::message_log_path())
    {
        struct stat st {};
        // Starting at the present end of the log leaves out boxes from earlier runs. If there is
        // no log yet, the start is 0 and the whole of a log made later is read.
        m_offset = ::stat(m_path.c_str(), &st) == 0 ? st.st_size : 0;
    }
    void print_new()
    {
        // Opened afresh on each call, so a log that appears in the middle of the run is picked up.
        FILE* file = std::fopen(m_path.c_str(), "r");
        if (!file)
            return;
        if (std::fseek(file, long(m_offset), SEEK_SET) != 0) {
            std::fclose(file);
            return;
        }
        // The words around the number keep process 12 from matching the lines of process 123.
        const std::string mine = " pid " + std::to_string(::getpid()) + " box ";
        char line[4096];
        while (std::fgets(line, sizeof line, file)) {
            std::string text = line;
            if (text.empty() || text.back() != '\n')
                break; // a line still being written: read again next time
            // Lines of other processes are counted too, though not printed, so that the next call
            // does not read them again.
            m_offset += text.size();
            size_t at = text.find(mine);
            // The text is printed from the last character of the mark, its space, which is why the
            // format has none after the colon.
            if (at != std::string::npos)
                std::printf("message box:%s", text.c_str() + at + mine.size() - 1);
        }
        std::fclose(file);
        std::fflush(stdout);
    }

private:
    std::string m_path;
    off_t m_offset { 0 };
};

// The window run: the framework keeps polling on a thread timer inside the
// window's modal loop (holding the printing mapping while a job prints), and
// snapshots of the window are saved whenever what it shows changes.
struct WindowRun {
    watch::Framework* framework = nullptr;
    watch::PrintingMapping* mapping = nullptr;
    MessageEcho* messages = nullptr;
    const Options* options = nullptr;
    bool polling = false;
    // Advances only when --count was given, because the test in window_tick stops before the
    // increment otherwise.
    int ticks = 0;
    // Empty at the start, so the first look of the window differs from it and gives the first
    // snapshot.
    std::string last_look;
    int snapshots = 0;
    int snapshot_failures = 0;
};
// The pointers in it refer to locals of run_window and to its arguments, so no tick may come after
// that function returns.
WindowRun window_run;

std::string item_text(HWND dialog, int id)
{
    // Zeroed so that a control that is not there gives an empty text. Longer texts are cut to 1099
    // bytes.
    char buffer[1100] = {};
    GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
    return buffer;
}

// What a person sees, in short: the status text, the form and the buttons.
// The blinking warning is left out so that a blink is no change.
std::string window_look(HWND dialog)
{
    RECT r {};
    GetWindowRect(dialog, &r);
    // The look is the text, the window's height and one digit per control. A text "Ready" at
    // height 240 with only the first two controls showing gives "Ready|240|11000000000". A missing
    // control counts as a hidden one.
    std::string look = item_text(dialog, 212) + "|" + std::to_string(r.bottom - r.top);
    for (int id : { 1, 214, 215, 380, 381, 382, 383, 312, 313, 339, 364 }) {
        HWND item = GetDlgItem(dialog, id);
        look += item && IsWindowVisible(item) ? "1" : "0";
    }
    return look;
}

void window_tick()
{
    WindowRun& run = window_run;
    // Done before the check for the end, so that the closing ticks print new message boxes as
    // well.
    run.messages->print_new();
    // With --count the window is closed after that many ticks.
    if (stop_requested || (run.options->count_given && ++run.ticks > run.options->count)) {
        // Posted, not sent, so the window closes after this tick has returned. If no window is
        // active now, the next tick tries again, as the condition stays true.
        if (HWND active = GetActiveWindow())
            PostMessageA(active, WM_CLOSE, 0, 0);
        return;
    }
    // False when the channel could not be opened; the window is then shown and its snapshots taken
    // without any polling.
    if (run.polling) {
        watch::Poll poll = run.framework->PollStatus(run.options->printer, run.options->section);
        run.mapping->Update(poll);
    }
    HWND dialog = GetActiveWindow();
    // Control 212 marks the status window, so another active window without it is not recorded.
    // The limit of 1000 keeps a window that changes all the time from filling the folder.
    if (run.options->snapshot_dir.empty() || !dialog || !GetDlgItem(dialog, 212) || run.snapshots >= 1000)
        return;
    std::string look = window_look(dialog);
    if (look == run.last_look)
        return;
    // Remembered before the picture is saved, so a failed save is not tried again until the look
    // changes.
    run.last_look = look;
    char name[32];
    // Numbered from the snapshots that succeeded: if the second one fails, the next try is again
    // 002, and the names have no gaps.
    std::snprintf(name, sizeof name, "/%03d.png", run.snapshots + 1);
    std::string path = run.options->snapshot_dir + name;
    if (vl::snapshot_window(dialog, path)) {
        ++run.snapshots;
        // Only the first failure is described, to avoid a message at every change. run_window
        // reports the total at the end.
        std::printf("snapshot %s: %s\n", path.c_str(), vl::cp932_to_utf8(item_text(dialog, 212)).c_str());
    } else if (run.snapshot_failures++ == 0) {
        std::fprintf(stderr, "vlwatch: the snapshot %s cannot be written: %s\n", path.c_str(), std::strerror(errno));
    }
    std::fflush(stdout);
}

// A hidden window of our own carries the tick timer: the timer's messages
// reach it inside the status window's modal loop.
LRESULT CALLBACK ticker_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_TIMER) {
        window_tick();
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

int run_window(watch::Framework& framework, const Options& options, bool polling)
{
    watch::PrintingMapping mapping(options.printer);
    // Made before the module's window is started, so that every box the window writes to the log
    // lies behind the recorded offset.
    MessageEcho messages;
    window_run.framework = &framework;
    window_run.mapping = &mapping;
    window_run.messages = &messages;
    window_run.options = &options;
    window_run.polling = polling;
    WNDCLASSA wc {};
    wc.lpfnWndProc = ticker_proc;
    wc.lpszClassName = "VlWatchTicker";
    RegisterClassA(&wc);
    HWND ticker = CreateWindowExA(0, "VlWatchTicker", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!ticker) {
        std::fprintf(stderr, "vlwatch: the window's timer cannot be made\n");
        return 1;
    }
    // An interval of 0 means no pause for a poll run, but a timer needs a period, so 250 ms is
    // used here.
    SetTimer(ticker, 1, UINT(options.interval_ms > 0 ? options.interval_ms : 250), nullptr);

    // If the module lacks the function, start is null, the result becomes -1 and the run ends with
    // exit code 1.
    auto start = reinterpret_cast<PrStartWCHFn>(reinterpret_cast<void*>(
        GetProcAddress(framework.Module(), options.compact ? "PrStartWCH_S" : "PrStartWCH_D")));
    std::string resources = options.resources.empty() ? watch::default_resource_library() : options.resources;
    std::string profile = watch::Framework::ProfilePath(options.section);
    // Does not return until the status window is closed. All the ticks happen inside this call.
    int32_t result = start ? start(options.printer.c_str(), "", options.section.c_str(), profile.c_str(),
                                   resources.c_str())
                           : -1;
    // The timer and its window go before the locals that window_run points to. The last print_new
    // catches boxes written since the final tick.
    KillTimer(ticker, 1);
    DestroyWindow(ticker);
    messages.print_new();
    std::printf("window closed: %d\n", result);
    // Lost snapshots make the exit code 1 even when the window itself closed with 0.
    if (window_run.snapshot_failures > 0) {
        std::fprintf(stderr, "vlwatch: %d snapshot(s) could not be written to %s\n", window_run.snapshot_failures,
                     options.snapshot_dir.c_str());
        return 1;
    }
    return result == 0 ? 0 : 1;
}

// --model: the printer is watched as that model from now on, as
// vlprinters add --model keeps it (the library then reports that model for
// a network printer). False with a message for a printer that has no such
// setting.
bool watch_as_model(const Options& options)
{
    std::string path = "software\\VALTO\\LKPrinter\\Printers\\";
    for (size_t i = 0; i < options.printer.size(); ++i) {
        // A key name cannot hold a backslash, so "\\srv\p1" is looked up as "//srv/p1". The second
        // byte of a CP932 character may also be 0x5C, so such pairs are copied whole; replacing
        // that byte would spoil the character and miss the key.
        unsigned char c = static_cast<unsigned char>(options.printer[i]);
        if (vl::is_lead_byte(c) && i + 1 < options.printer.size()) {
            path += options.printer[i];
            path += options.printer[++i];
        } else {
            path += c == '\\' ? '/' : char(c);
        }
    }
    HKEY key = nullptr;
    bool network = false;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        char uri[1024] = {};
        DWORD size = sizeof uri - 1, type = 0;
        // A Uri that is text and not empty is what makes a printer a network printer here. The
        // flag then takes the result of writing Model, so a refused write also ends in false.
        network = RegQueryValueExA(key, "Uri", nullptr, &type, reinterpret_cast<LPBYTE>(uri), &size) == ERROR_SUCCESS
            && type == REG_SZ && uri[0];
        if (network)
            network = RegSetValueExA(key, "Model", 0, REG_SZ, reinterpret_cast<const BYTE*>(options.model.c_str()),
                                     DWORD(options.model.size() + 1))
                == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    if (!network)
        std::fprintf(stderr,
                     "vlwatch: --model applies to a network printer added with vlprinters add --uri; \"%s\" reports "
                     "its own model (a simulator's is set with: vlprinter set NAME device-id TEXT)\n",
                     vl::cp932_to_utf8(options.printer).c_str());
    return network;
}

// The plain message for a channel that could not be had, and the exit code:
// 2 for a printer nobody configured (a wrong name), 1 otherwise.
int channel_failure(watch::ChannelProblem problem, const std::string& error)
{
    std::fprintf(stderr, "vlwatch: %s\n", vl::cp932_to_utf8(error).c_str());
    return problem == watch::ChannelProblem::NoPrinter ? 2 : 1;
}

void print_items(const std::vector<watch::NotifyItem>& items, bool json)
{
    // In JSON an empty list still prints a line, with an empty array; as plain text it prints
    // nothing.
    if (json) {
        std::string line = "{\"items\":[";
        for (size_t i = 0; i < items.size(); ++i)
            line += (i ? "," : "") + std::string("{\"code\":") + std::to_string(items[i].code)
                + ",\"name\":" + watch::json_quoted(vl::cp932_to_utf8(items[i].name)) + "}";
        std::printf("%s]}\n", line.c_str());
    } else {
        for (const watch::NotifyItem& item : items)
            std::printf("notify item %d: %s\n", item.code, vl::cp932_to_utf8(item.name).c_str());
    }
}

int run_monitor(watch::Framework& framework, const Options& options)
{
    watch::MonitorSettings settings;
    settings.section = options.section;
    settings.resources = options.resources;
    settings.interval_ms = options.interval_ms;
    settings.popup = options.popup;
    settings.tray = options.tray;
    watch::Monitor monitor(framework, settings);
    // One round, printed and done, with exit code 0 whatever state the printers are in.
    if (options.once) {
        std::vector<watch::PrinterState> states = monitor.PollOnce();
        // The strings made here live until the call has ended, so their c_str pointers hold.
        // Keeping such a pointer in a variable for a later call would not work.
        std::fputs(options.json ? (watch::states_json(states) + "\n").c_str() : watch::states_text(states).c_str(),
                   stdout);
        return 0;
    }
    return monitor.Run();
}

int run_watch_change(watch::Framework& framework, const Options& options)
{
    const std::string name = vl::cp932_to_utf8(options.printer);
    watch::WatchChange change = options.command == "watch"
        ? watch::watch_printer(framework, options.printer, options.section)
        : watch::unwatch_printer(options.printer);
    // Each case but Failed returns by itself; Failed falls out to the message below. NoSuchPrinter
    // can only come from unwatch, as watch_printer makes the missing key instead.
    switch (change) {
    case watch::WatchChange::Done:
        std::printf("%s: %s\n", name.c_str(), options.command == "watch" ? "watched" : "no longer watched");
        return 0;
    // Counts as success, so a script may repeat the command without harm.
    case watch::WatchChange::AlreadyThatWay:
        std::printf("%s: %s\n", name.c_str(), options.command == "watch" ? "already watched" : "not watched");
        return 0;
    case watch::WatchChange::NoSuchPrinter:
        std::fprintf(stderr, "vlwatch: \"%s\" is not watched: vlwatch status lists the watched printers\n",
                     name.c_str());
        return 2;
    case watch::WatchChange::Failed: break;
    }
    std::fprintf(stderr, "vlwatch: the printer key of \"%s\" cannot be changed in the registry\n", name.c_str());
    return 1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int VlWatchMain(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    Options options;
    if (!parse(argc, argv, options))
        return usage();
    // Answered by asking the monitor, before the framework is loaded or any printer is opened.
    if (options.command == "status") {
        std::string answer, error;
        if (!watch::ask_monitor(options.json, answer, error)) {
            std::fprintf(stderr, "vlwatch: %s\n", error.c_str());
            return 1;
        }
        std::fputs(answer.c_str(), stdout);
        return 0;
    }
    // A snapshot folder that is not there would take no snapshot: said now,
    // before anything is opened.
    if (!options.snapshot_dir.empty()) {
        struct stat st {};
        if (::stat(options.snapshot_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)
            || ::access(options.snapshot_dir.c_str(), W_OK) != 0) {
            std::fprintf(stderr, "vlwatch: the snapshot folder %s %s: make it first (mkdir -p %s)\n",
                         options.snapshot_dir.c_str(),
                         ::stat(options.snapshot_dir.c_str(), &st) != 0 ? "does not exist"
                             : !S_ISDIR(st.st_mode)                      ? "is not a folder"
                                                                         : "cannot be written",
                         options.snapshot_dir.c_str());
            return 2;
        }
    }
    // The monitor is left out because its code cannot see stop_requested: with these handlers in
    // place, Ctrl+C would only set a flag that nobody there reads.
    if (options.command != "monitor")
        install_stop_handlers();

    watch::Framework framework;
    std::string error;
    if (!framework.Load(error)) {
        std::fprintf(stderr, "vlwatch: %s\n", error.c_str());
        return 1;
    }
    if (options.command == "monitor")
        return run_monitor(framework, options);
    // Branches off before the channel is opened below, so the list can be changed without that
    // check of the printer.
    if (options.command == "watch" || options.command == "unwatch")
        return run_watch_change(framework, options);

    HMODULE resources = nullptr;
    if (!options.resources.empty()) {
        resources = LoadLibraryA(options.resources.c_str());
        if (!resources) {
            std::fprintf(stderr, "vlwatch: the resource library %s cannot be loaded: check the name\n",
                         options.resources.c_str());
            return 2;
        }
    }
    // Printed before the channel is tried, so the list comes out even for a printer that cannot be
    // reached. The library is needed for this list only and is freed next; the window run is given
    // the file's name, not this handle.
    print_items(framework.EnumItems(resources), options.json);
    if (resources)
        FreeLibrary(resources);

    // The printer is asked for before anything is written for it: a wrong
    // name leaves no printer key behind.
    watch::ChannelProblem problem = framework.OpenChannel(options.printer, error);
    // An unknown printer ends every command that gets here. Any other problem ends poll and
    // listen, while window goes on without polling.
    if (problem == watch::ChannelProblem::NoPrinter || (problem != watch::ChannelProblem::None && options.command != "window"))
        return channel_failure(problem, error);
    if (problem != watch::ChannelProblem::None)
        std::fprintf(stderr, "vlwatch: %s; the window shows what it can get\n", vl::cp932_to_utf8(error).c_str());
    if (!options.model.empty() && !watch_as_model(options))
        return 2;

    bool created = false;
    std::string key = framework.PrinterKey(options.printer, created);
    if (key.empty()) {
        std::fprintf(stderr, "vlwatch: the printer key cannot be created in the registry\n");
        return 1;
    }
    // Defaults go only into a new key, so a person's settings survive later runs.
    if (created) {
        int32_t defaults = framework.SetDefaults(options.section, key);
        // Left out with --json, so that the output of poll is JSON on every line.
        if (!options.json)
            std::printf("printer key %s created, defaults: %d\n", vl::cp932_to_utf8(key).c_str(), defaults);
    }
    if (options.command == "window")
        return run_window(framework, options, problem == watch::ChannelProblem::None);
    if (!options.json)
        std::printf("status channel type 0x%x\n", unsigned(framework.ChannelType()));
    std::fflush(stdout);

    std::string profile = watch::Framework::ProfilePath(options.section);
    // Three cassettes are assumed when there is no profile or its section has no MaxCaset.
    const int cassettes = profile.empty()
        ? 3
        : int(GetPrivateProfileIntA(options.section.c_str(), "MaxCaset", 3, profile.c_str()));
    watch::PrintingMapping mapping(options.printer);
    for (int i = 1; i <= options.count && !stop_requested; ++i) {
        if (options.command == "poll") {
            watch::Poll poll = framework.PollStatus(options.printer, options.section);
            mapping.Update(poll);
            std::string line;
            if (options.json) {
                // Levels are read only after a poll whose result is 1; otherwise the line is made
                // from empty ones.
                watch::Levels levels = poll.result == 1 ? watch::read_levels(key, poll.status_code, cassettes)
                                                        : watch::Levels {};
                line = watch::PollJson(i, poll, levels);
            } else {
                line = watch::DescribePoll(i, poll);
            }
            std::printf("%s\n", line.c_str());
        } else {
            auto get_data = reinterpret_cast<PrGetPrnDataFn>(
                reinterpret_cast<void*>(GetProcAddress(framework.Module(), "PrGetPrnData")));
            int32_t flag = -1;
            uint8_t* data = nullptr;
            int32_t result = get_data ? get_data(0, 0, framework.ChannelHandle(), &flag, &data) : -1;
            std::printf("receive %d: result %d, %s\n", i, result, data ? "data received" : "nothing received");
            // The block handed out by the module is freed in the same round, or a long listen
            // would pile them up.
            if (data)
                LocalFree(data);
        }
        // Output into a pipe or file is held back in blocks, so without this a reader would see
        // the rounds late.
        std::fflush(stdout);
        // No pause after the last round: --count 3 with --interval 1000 sleeps twice, about two
        // seconds. The longest interval, 600000 ms, is 600000000 microseconds and fits in 32 bits.
        if (i < options.count && options.interval_ms > 0)
            ::usleep(useconds_t(options.interval_ms) * 1000);
    }
    // Reached after the last round and after a stop signal alike, whatever the single polls
    // returned.
    return 0;
}
