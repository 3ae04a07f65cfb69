// The command line of the framework stand-in, carried by VLWATCH3.DLL and run
// by vlwatch and VLLISTN3.EXE:
//   poll PRINTER [--count N] [--interval MS] [--json] [--model NAME] [--resources FILE]
//   listen PRINTER [--count N] [--interval MS]
//   window PRINTER [--compact] [--snapshot DIR] [--count N] [--interval MS] [--model NAME] [--resources FILE]
// While the polls say a job of the printer is being printed, the printing
// mapping of the printer is held (see PrintingMapping).
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Framework.h"
#include "vl/core.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/usage.h"
#include "vl/window.h"
#include "vl/winstyles.h"

namespace {

// Parses a command line, prepares the printer's registry key and runs one of three modes on top of
// watch::Framework. VlWatchMain loads the status module, lists the notify items and sets defaults
// for a new key before it branches: poll and listen share a counted loop, while window goes to
// run_window. There a timer on a hidden window calls window_tick, which takes its data from the
// global window_run. A stop signal just sets stop_requested, which the loop and the tick test, so
// cleanup runs in ordinary code. Printer and model names are held in CP932 and turned into UTF-8
// for output.
struct Options {
    std::string command;
    std::string printer;
    std::string model = "TN-500";
    std::string resources;
    int count = 1;
    int interval_ms = 1000;
    bool json = false;
    bool compact = false;
    bool count_given = false;
    std::string snapshot_dir;
};

// Set by SIGINT and SIGTERM: the loops end and the printing mapping is let go.
volatile std::sig_atomic_t stop_requested = 0;

// Does no more than set a flag, because few calls are allowed in a signal handler. The mapping is
// released later by its destructor.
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

const char kUsage[] = "usage: vlwatch poll PRINTER [--count N] [--interval MS] [--json] [--model NAME] "
                      "[--resources FILE]\n"
                      "       vlwatch listen PRINTER [--count N] [--interval MS]\n"
                      "       vlwatch window PRINTER [--compact] [--snapshot DIR] [--count N] [--interval MS] "
                      "[--model NAME] [--resources FILE]\n";

int usage() { return vl::usage_error(kUsage); }

// A whole decimal number in [low, high], the whole text and nothing else.
bool whole_number(const char* text, int low, int high, int& out)
{
    const char* end = text + std::strlen(text);
    int value = 0;
    auto [stop, error] = std::from_chars(text, end, value);
    // The parse must stop at the very end: 5x stops at the x and is refused, as are a leading
    // space or plus sign. A number too large for int sets error instead of wrapping. On refusal
    // out keeps its old value.
    if (error != std::errc() || stop != end || text == end || value < low || value > high)
        return false;
    out = value;
    return true;
}

// False after naming the problem on stderr (the caller adds the usage).
bool parse(int argc, char** argv, Options& options)
{
    if (argc < 3)
        return false;
    auto refuse = [](const std::string& problem) {
        std::fprintf(stderr, "vlwatch: %s\n", problem.c_str());
        return false;
    };
    options.command = argv[1];
    // Printer and model are converted once, here and at --model; the paths given to --resources
    // and --snapshot are kept as typed.
    options.printer = vl::utf8_to_cp932(argv[2]);
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i on, so the loop does not read the value as an option. It takes the next word
        // whatever it is: --model --json sets the model to --json. Null means the option was the
        // last word.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--compact") {
            options.compact = true;
        } else if (arg == "--snapshot") {
            const char* v = value();
            if (!v)
                return refuse(arg + " needs a value");
            options.snapshot_dir = v;
        } else if (arg == "--count" || arg == "--interval" || arg == "--model" || arg == "--resources") {
            const char* v = value();
            if (!v)
                return refuse(arg + " needs a value");
            // Bounded: a run always stops by itself.
            if (arg == "--count") {
                if (!whole_number(v, 1, 100000, options.count))
                    return refuse("--count needs a whole number from 1 to 100000, not " + std::string(v));
                // Tells an explicit 1 from the default 1. Without --count, poll and listen do one
                // round, but the window stays until it is closed.
                options.count_given = true;
            } else if (arg == "--interval") {
                if (!whole_number(v, 0, 600000, options.interval_ms))
                    return refuse("--interval needs a whole number from 0 to 600000, not " + std::string(v));
            } else if (arg == "--model") {
                options.model = vl::utf8_to_cp932(v);
            } else {
                options.resources = v;
            }
        } else {
            return refuse("unknown option " + arg);
        }
    }
    // Checked after the options, so a bad option is reported before an unknown command.
    if (options.command != "poll" && options.command != "listen" && options.command != "window")
        return refuse("unknown command " + options.command);
    return true;
}

std::string json_text(const std::string& cp932)
{
    std::string out;
    // The conversion has to come before the escaping: in CP932 the second byte of a character can
    // equal a backslash, while in UTF-8 it cannot.
    for (char c : vl::cp932_to_utf8(cp932)) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
            continue;
        }
        out += c;
    }
    return out;
}

typedef int32_t (*PrGetPrnDataFn)(int32_t, int32_t, int32_t, int32_t*, uint8_t**);
typedef int32_t (*PrStartWCHFn)(const char*, const char*, const char*, const char*, const char*);

// The window run: the framework keeps polling on a thread timer inside the
// window's modal loop (holding the printing mapping while a job prints), and
// snapshots of the window are saved whenever what it shows changes.
struct WindowRun {
    // The pointers are borrowed from the frames of run_window and VlWatchMain and are good only
    // while the window is open. run_window stops the timer before its mapping goes away.
    watch::Framework* framework = nullptr;
    watch::PrintingMapping* mapping = nullptr;
    const Options* options = nullptr;
    bool polling = false;
    int ticks = 0;
    // Starts empty, which window_look never returns, so the first look at the window counts as a
    // change.
    std::string last_look;
    int snapshots = 0;
};
WindowRun window_run;

std::string item_text(HWND dialog, int id)
{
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
    // The window height stands for the form, so a switch of layout is noticed even when the text
    // stays the same.
    std::string look = item_text(dialog, 212) + "|" + std::to_string(r.bottom - r.top);
    for (int id : { 1, 214, 215, 380, 381, 382, 383, 312, 313, 339, 364 }) {
        HWND item = GetDlgItem(dialog, id);
        // A missing control and a hidden one both give 0. The text Ready, a height of 300 and only
        // the first control visible give Ready|30010000000000.
        look += item && IsWindowVisible(item) ? "1" : "0";
    }
    return look;
}

void window_tick()
{
    WindowRun& run = window_run;
    // With --count the window is closed after that many ticks.
    if (stop_requested || (run.options->count_given && ++run.ticks > run.options->count)) {
        // The message is posted, so the modal loop ends in its own time and run_window cleans up.
        // Ticks are counted before the test: with --count 3, three ticks do their work and the
        // fourth comes here. If no window is active, the next tick tries again.
        if (HWND active = GetActiveWindow())
            PostMessageA(active, WM_CLOSE, 0, 0);
        return;
    }
    // False when run_window could not open a channel; the snapshots below go on without it.
    if (run.polling) {
        watch::Poll poll = run.framework->PollStatus(run.options->printer, run.options->model);
        run.mapping->Update(poll);
    }
    HWND dialog = GetActiveWindow();
    // Control 212 marks the status window, so another active window without it, such as a message
    // box, is not saved. The limit ends the series at 1000 pictures.
    if (run.options->snapshot_dir.empty() || !dialog || !GetDlgItem(dialog, 212) || run.snapshots >= 1000)
        return;
    std::string look = window_look(dialog);
    if (look == run.last_look)
        return;
    // Remembered before the save, so a failed save is not tried again until the look changes.
    run.last_look = look;
    char name[32];
    // Numbering starts at /001.png and goes up even when the save fails, so the files can have
    // gaps.
    std::snprintf(name, sizeof name, "/%03d.png", ++run.snapshots);
    std::string path = run.options->snapshot_dir + name;
    if (vl::snapshot_window(dialog, path))
        std::printf("snapshot %s: %s\n", path.c_str(), vl::cp932_to_utf8(item_text(dialog, 212)).c_str());
    std::fflush(stdout);
}

// The resource library of the user's language when none is named.
std::string default_resources()
{
    // Compares just the primary language, so regional variants do not matter; a language other
    // than Japanese gets VLWCHENG.DLL.
    return PRIMARYLANGID(GetUserDefaultLangID()) == LANG_JAPANESE ? "VLWCHJPN.DLL" : "VLWCHENG.DLL";
}

// A hidden window of our own carries the tick timer: the timer's messages
// reach it inside the status window's modal loop.
LRESULT CALLBACK ticker_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // Timer messages are handled on the thread that runs the modal loop, so window_run needs no
    // lock.
    if (msg == WM_TIMER) {
        window_tick();
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

int run_window(watch::Framework& framework, const Options& options)
{
    std::string error;
    // Unlike in poll and listen, a missing channel does not end the run: the window still opens
    // and the tick skips its own polling.
    bool polling = framework.OpenChannel(options.printer, error);
    if (!polling)
        std::fprintf(stderr, "vlwatch: %s; the window polls on its own\n", vl::cp932_to_utf8(error).c_str());
    watch::PrintingMapping mapping(options.printer);
    // Must be filled before SetTimer, as window_tick uses these pointers without a null check.
    window_run.framework = &framework;
    window_run.mapping = &mapping;
    window_run.options = &options;
    window_run.polling = polling;
    WNDCLASSA wc {};
    wc.lpfnWndProc = ticker_proc;
    wc.lpszClassName = "VlWatchTicker";
    RegisterClassA(&wc);
    HWND ticker = CreateWindowExA(0, "VlWatchTicker", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!ticker) {
        std::fprintf(stderr, "vlwatch: no timer window\n");
        return 1;
    }
    // An interval of 0 becomes 250 ms here, whereas the poll loop takes 0 as no pause at all.
    SetTimer(ticker, 1, UINT(options.interval_ms > 0 ? options.interval_ms : 250), nullptr);

    // Looked up here because neither name is in the table that Load fills. If the export is
    // absent, no window opens and the result is -1, which gives exit code 1.
    auto start = reinterpret_cast<PrStartWCHFn>(reinterpret_cast<void*>(
        GetProcAddress(framework.Module(), options.compact ? "PrStartWCH_S" : "PrStartWCH_D")));
    std::string resources = options.resources.empty() ? default_resources() : options.resources;
    std::string profile = watch::Framework::ProfilePath(options.model);
    // Does not return until the window is closed; the ticks arrive during this call.
    int32_t result = start ? start(options.printer.c_str(), "", options.model.c_str(), profile.c_str(),
                                   resources.c_str())
                           : -1;
    // Stopped before the function returns, since a later tick would use a mapping that no longer
    // exists.
    KillTimer(ticker, 1);
    DestroyWindow(ticker);
    std::printf("window closed: %d\n", result);
    return result == 0 ? 0 : 1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int VlWatchMain(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    Options options;
    if (!parse(argc, argv, options))
        return usage();
    install_stop_handlers();

    watch::Framework framework;
    std::string error;
    if (!framework.Load(error)) {
        std::fprintf(stderr, "vlwatch: %s\n", error.c_str());
        return 1;
    }
    HMODULE resources = nullptr;
    if (!options.resources.empty()) {
        resources = LoadLibraryA(options.resources.c_str());
        if (!resources) {
            std::fprintf(stderr, "vlwatch: %s cannot be loaded\n", options.resources.c_str());
            return 1;
        }
    }
    std::vector<watch::NotifyItem> items = framework.EnumItems(resources);
    // With --json a poll run prints one object per line, the items first and then the polls. The
    // lines about the key and the channel are held back so that a script can parse all of the
    // output.
    if (options.json) {
        std::string line = "{\"items\":[";
        for (size_t i = 0; i < items.size(); ++i)
            line += (i ? "," : "") + std::string("{\"code\":") + std::to_string(items[i].code) + ",\"name\":\""
                + json_text(items[i].name) + "\"}";
        std::printf("%s]}\n", line.c_str());
    } else {
        for (const watch::NotifyItem& item : items)
            std::printf("notify item %d: %s\n", item.code, vl::cp932_to_utf8(item.name).c_str());
    }

    bool created = false;
    std::string key = framework.PrinterKey(options.printer, created);
    if (key.empty()) {
        std::fprintf(stderr, "vlwatch: the printer key cannot be created\n");
        return 1;
    }
    // Defaults go only into a key made in this run, so settings already stored for a known printer
    // are kept.
    if (created) {
        int32_t defaults = framework.SetDefaults(options.model, key);
        if (!options.json)
            std::printf("printer key %s created, defaults: %d\n", vl::cp932_to_utf8(key).c_str(), defaults);
    }
    if (options.command == "window") {
        // The handle was needed just for the item list; run_window passes the library on by file
        // name.
        if (resources)
            FreeLibrary(resources);
        return run_window(framework, options);
    }
    if (!framework.OpenChannel(options.printer, error)) {
        std::fprintf(stderr, "vlwatch: %s\n", vl::cp932_to_utf8(error).c_str());
        if (resources)
            FreeLibrary(resources);
        return 1;
    }
    if (!options.json)
        std::printf("status channel type 0x%x\n", unsigned(framework.ChannelType()));
    // Output to a pipe is buffered, so flushing here and after each round lets a reader follow the
    // run as it happens.
    std::fflush(stdout);

    // Declared outside the loop so that a hold lasts through the pauses between polls; returning
    // from the function releases it.
    watch::PrintingMapping mapping(options.printer);
    for (int i = 1; i <= options.count && !stop_requested; ++i) {
        if (options.command == "poll") {
            watch::Poll poll = framework.PollStatus(options.printer, options.model);
            mapping.Update(poll);
            std::string line = options.json ? watch::PollJson(i, poll) : watch::DescribePoll(i, poll);
            std::printf("%s\n", line.c_str());
        } else {
            auto get_data = reinterpret_cast<PrGetPrnDataFn>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("VLSTAT01.DLL"), "PrGetPrnData")));
            int32_t flag = -1;
            uint8_t* data = nullptr;
            int32_t result = get_data ? get_data(0, 0, framework.ChannelHandle(), &flag, &data) : -1;
            std::printf("receive %d: result %d, %s\n", i, result, data ? "data received" : "nothing received");
            // The buffer comes from the module but is released on this side, once per round that
            // delivered data.
            if (data)
                LocalFree(data);
            // Gives back the reference that LoadLibraryA took in this round; the one held by
            // framework keeps the module loaded.
            FreeLibrary(GetModuleHandleA("VLSTAT01.DLL"));
        }
        std::fflush(stdout);
        // The last round is not followed by a pause. The longest interval, 600000 ms, makes
        // 600000000 microseconds, which fits in 32 bits. A stop signal cuts the sleep short and
        // the loop condition then ends the run.
        if (i < options.count && options.interval_ms > 0)
            ::usleep(useconds_t(options.interval_ms) * 1000);
    }
    if (resources)
        FreeLibrary(resources);
    return 0;
}
