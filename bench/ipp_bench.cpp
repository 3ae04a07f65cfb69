// One status query over IPP through LKAPI.DLL against ippeveprinter on
// loopback, beside a bare Get-Printer-Attributes for the same attributes
// made with libcups on a kept connection, in the same run. Both run five
// times, their repetitions shuffled together, and the goal compares the least
// wall time per query of any repetition (what a caller waits, ippeveprinter's
// turn included, in the run the rest of the machine disturbed least); the
// medians of wall and of this process's processor time are shown beside it.
#include <benchmark/benchmark.h>
#include <cups/cups.h>

#include <cstdio>

#include "Goals.h"
#include "IppEvePrinter.h"
#include "Repetitions.h"
#include "lkapi.h"
#include "vl/registry.h"
#include "vl/test_root.h"

namespace {

vl::testing::IppEvePrinter* g_printer = nullptr;

// The attributes the library asks for (see outside/lkapi/IppStatus.cpp).
const char* const status_attributes[] = { "printer-state", "printer-state-reasons", "printer-supply", "marker-levels",
    "marker-colors", "marker-types", "printer-input-tray" };

// Baseline: the request alone, decoded by libcups.
void BM_BareGetPrinterAttributes(benchmark::State& state)
{
    http_t* http = httpConnect2(
        "localhost", g_printer->port(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 1000, nullptr);
    if (!http) {
        state.SkipWithError("cannot connect to ippeveprinter");
        return;
    }
    std::string uri = g_printer->uri();
    for (auto _ : state) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
            int(std::size(status_attributes)), nullptr, status_attributes);
        ipp_t* response = cupsDoRequest(http, request, "/ipp/print");
        bool ok = response && ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
        ippDelete(response);
        if (!ok) {
            state.SkipWithError("Get-Printer-Attributes failed");
            break;
        }
    }
    httpClose(http);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareGetPrinterAttributes)->UseRealTime();

// One status query as the status module makes it: a probe that fetches the
// reply, then the call that hands it out.
void BM_LKGetStatusOverIpp(benchmark::State& state)
{
    int32_t channel = LKOpenChannel(1, "IPP1", LK_CHANNEL_STATUS);
    if (channel <= 0) {
        state.SkipWithError("LKOpenChannel failed");
        return;
    }
    uint8_t reply[102];
    for (auto _ : state) {
        int32_t size = 0;
        if (LKGetStatus(channel, nullptr, &size) != LK_ERR_MORE_DATA || LKGetStatus(channel, reply, &size) != 102) {
            state.SkipWithError("status query failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    LKCloseChannel(channel);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LKGetStatusOverIpp)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    vl::testing::TempRoot root;
    vl::testing::IppEvePrinter printer;
    if (!printer.start(root.path() + "/ippeveprinter", {})) {
        std::fprintf(stderr, "ipp_bench: %s\n", printer.error().c_str());
        return 1;
    }
    g_printer = &printer;
    HKEY key = nullptr;
    std::string uri = printer.uri();
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKPrinter\\Printers\\IPP1", 0, nullptr, 0, KEY_ALL_ACCESS,
            nullptr, &key, nullptr)
            != ERROR_SUCCESS
        || RegSetValueExA(key, "Uri", 0, REG_SZ, reinterpret_cast<const BYTE*>(uri.c_str()), DWORD(uri.size() + 1))
            != ERROR_SUCCESS) {
        std::fprintf(stderr, "ipp_bench: cannot register the printer\n");
        return 1;
    }
    RegCloseKey(key);
    LKInitialize();
    initialize_with_repetitions(argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOne status query over IPP (LKGetStatus probe and fetch: one Get-Printer-Attributes) vs a bare\n"
                "Get-Printer-Attributes for the same attributes with libcups, both on a kept loopback connection to\n"
                "ippeveprinter; repetitions of both interleaved. Judged: the least wall time per query of any\n"
                "repetition (ippeveprinter's turn included). Shown: the medians of wall and of this process's\n"
                "processor time.\n");
    print_wall_goal(reporter, "LKGetStatus over IPP vs bare Get-Printer-Attr.", "BM_LKGetStatusOverIpp/real_time",
                    "BM_BareGetPrinterAttributes/real_time", 1.5);
    benchmark::Shutdown();
    LKRelease();
    g_printer = nullptr;
    printer.stop();
    return 0;
}
