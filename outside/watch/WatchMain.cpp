// The command line of the framework stand-in, carried by VLWATCH3.DLL and run
// by vlwatch and VLLISTN3.EXE:
//   poll PRINTER [--count N] [--interval MS] [--json] [--model NAME] [--resources FILE]
//   listen PRINTER [--count N] [--interval MS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Framework.h"
#include "vl/core.h"
#include "vl/memory.h"
#include "vl/module.h"

namespace {

struct Options {
    std::string command;
    std::string printer;
    std::string model = "TN-500";
    std::string resources;
    int count = 1;
    int interval_ms = 1000;
    bool json = false;
};

int usage()
{
    std::fprintf(stderr, "usage: vlwatch poll PRINTER [--count N] [--interval MS] [--json] [--model NAME] "
                         "[--resources FILE]\n"
                         "       vlwatch listen PRINTER [--count N] [--interval MS]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& options)
{
    if (argc < 3)
        return false;
    options.command = argv[1];
    options.printer = vl::utf8_to_cp932(argv[2]);
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--count" || arg == "--interval" || arg == "--model" || arg == "--resources") {
            const char* v = value();
            if (!v)
                return false;
            if (arg == "--count")
                options.count = std::atoi(v);
            else if (arg == "--interval")
                options.interval_ms = std::atoi(v);
            else if (arg == "--model")
                options.model = vl::utf8_to_cp932(v);
            else
                options.resources = v;
        } else {
            return false;
        }
    }
    // Bounded: a run always stops by itself.
    return options.count >= 1 && options.count <= 100000 && options.interval_ms >= 0 && options.interval_ms <= 600000
        && (options.command == "poll" || options.command == "listen");
}

std::string json_text(const std::string& cp932)
{
    std::string out;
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

} // namespace

extern "C" __attribute__((visibility("default"))) int VlWatchMain(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
        return usage();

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
    if (created) {
        int32_t defaults = framework.SetDefaults(options.model, key);
        if (!options.json)
            std::printf("printer key %s created, defaults: %d\n", vl::cp932_to_utf8(key).c_str(), defaults);
    }
    if (!framework.OpenChannel(options.printer, error)) {
        std::fprintf(stderr, "vlwatch: %s\n", vl::cp932_to_utf8(error).c_str());
        if (resources)
            FreeLibrary(resources);
        return 1;
    }
    if (!options.json)
        std::printf("status channel type 0x%x\n", unsigned(framework.ChannelType()));
    std::fflush(stdout);

    for (int i = 1; i <= options.count; ++i) {
        if (options.command == "poll") {
            watch::Poll poll = framework.PollStatus(options.printer, options.model);
            std::string line = options.json ? watch::PollJson(i, poll) : watch::DescribePoll(i, poll);
            std::printf("%s\n", line.c_str());
        } else {
            auto get_data = reinterpret_cast<PrGetPrnDataFn>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("VLSTAT01.DLL"), "PrGetPrnData")));
            int32_t flag = -1;
            uint8_t* data = nullptr;
            int32_t result = get_data ? get_data(0, 0, framework.ChannelHandle(), &flag, &data) : -1;
            std::printf("receive %d: result %d, %s\n", i, result, data ? "data received" : "nothing received");
            if (data)
                LocalFree(data);
            FreeLibrary(GetModuleHandleA("VLSTAT01.DLL"));
        }
        std::fflush(stdout);
        if (i < options.count && options.interval_ms > 0)
            ::usleep(useconds_t(options.interval_ms) * 1000);
    }
    if (resources)
        FreeLibrary(resources);
    return 0;
}
