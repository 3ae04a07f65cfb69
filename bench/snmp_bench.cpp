// One status query over SNMP through LKAPI.DLL against snmpd on loopback
// (serving a ready printer's objects through pass_persist), beside a bare
// net-snmp GET of the same objects on an open session, in the same run. Both
// run in repetitions shuffled together; the goal is judged on the median of
// the ratios of paired repetitions (the i-th of one beside the i-th of the
// other), of wall time per query: what a caller waits, the agent's turn
// included. The medians of wall and of this process's processor time are
// shown beside it, and the spread of the ratios.
#include <benchmark/benchmark.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "Goals.h"
#include "Repetitions.h"
#include "SnmpAgent.h"
#include "SnmpStatus.h"
#include "lkapi.h"
#include "vl/registry.h"
#include "vl/test_root.h"

namespace {

void* g_session = nullptr;
std::vector<lkapi::snmp::Oid> g_objects;

// The objects the library's status query asks the agent's ready printer
// for (SnmpAgent::ready): the scalars and the rows its walk finds, one cover,
// two trays without chosen media dimensions, one toner and its colorant.
std::vector<lkapi::snmp::Oid> status_objects()
{
    std::vector<lkapi::snmp::Oid> out(lkapi::snmp::status_scalars().begin(), lkapi::snmp::status_scalars().end());
    const auto columns = lkapi::snmp::status_columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        // Columns 1..8 are the input table's (two rows; 5 and 6, the chosen
        // dimensions, the printer has not), the others one row.
        if (i == 5 || i == 6)
            continue;
        int rows = i >= 1 && i <= 8 ? 2 : 1;
        for (oid row = 1; row <= oid(rows); ++row) {
            lkapi::snmp::Oid cell = columns[i];
            cell.push_back(1);
            cell.push_back(row);
            out.push_back(cell);
        }
    }
    return out;
}

// Baseline: the GET alone, on a session opened once.
void BM_BareSnmpGet(benchmark::State& state)
{
    for (auto _ : state) {
        netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
        for (const auto& name : g_objects)
            snmp_add_null_var(request, name.data(), name.size());
        netsnmp_pdu* response = nullptr;
        int status = snmp_sess_synch_response(g_session, request, &response);
        bool ok = status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR;
        if (response)
            snmp_free_pdu(response);
        if (!ok) {
            state.SkipWithError("the bare GET failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSnmpGet)->UseRealTime();

// One status query as the status module makes it: a probe that fetches the
// reply, then the call that hands it out.
void BM_LKGetStatusOverSnmp(benchmark::State& state)
{
    int32_t channel = LKOpenChannel(1, "SNMP1", LK_CHANNEL_STATUS);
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
BENCHMARK(BM_LKGetStatusOverSnmp)->UseRealTime();

// Keeps every repetition's wall and processor time per query, in the order
// each benchmark's repetitions ran, for the paired judge.
class PairedReporter : public MedianReporter {
public:
    struct Time {
        double wall_ns;
        double cpu_ns;
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_times[run.run_name.str()].push_back({ run.GetAdjustedRealTime(), run.GetAdjustedCPUTime() });
        }
        MedianReporter::ReportRuns(runs);
    }

    const std::vector<Time>& times(const std::string& name) { return m_times[name]; }

private:
    std::map<std::string, std::vector<Time>> m_times;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The goal: the median of the paired ratios of wall time; beside it the
// median figures and the spread of the ratios.
bool print_paired_goal(PairedReporter& reporter, const char* what, const std::string& ours, const std::string& baseline,
    double limit)
{
    const auto& a = reporter.times(ours);
    const auto& b = reporter.times(baseline);
    size_t pairs = std::min(a.size(), b.size());
    if (pairs == 0) {
        std::printf("goal | %-46s | not run (%s or %s missing) | NOT MET\n", what, ours.c_str(), baseline.c_str());
        return false;
    }
    std::vector<double> wall_ratios, a_wall, b_wall, a_cpu, b_cpu;
    for (size_t i = 0; i < pairs; ++i) {
        wall_ratios.push_back(b[i].wall_ns > 0 ? a[i].wall_ns / b[i].wall_ns : 0);
        a_wall.push_back(a[i].wall_ns);
        b_wall.push_back(b[i].wall_ns);
        a_cpu.push_back(a[i].cpu_ns);
        b_cpu.push_back(b[i].cpu_ns);
    }
    const double ratio = median(wall_ratios);
    const bool met = ratio > 0 && ratio <= limit;
    std::printf("goal | %-46s | %10.4g us    | baseline %10.4g us    | %6.2fx | at most %.1fx | %s\n", what,
        median(a_wall) / 1e3, median(b_wall) / 1e3, ratio, limit, met ? "met" : "NOT MET");
    print_information("the same, median processor time", median(a_cpu) / 1e3, median(b_cpu) / 1e3, "us");
    std::printf("info | %-46s | %zu pairs, ratios %.2fx .. %.2fx\n", "the same, paired wall ratios", pairs,
        *std::min_element(wall_ratios.begin(), wall_ratios.end()),
        *std::max_element(wall_ratios.begin(), wall_ratios.end()));
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    vl::testing::TempRoot root;
    vl::testing::SnmpAgent agent;
    agent.ready();
    if (!agent.start(root.path() + "/snmpd")) {
        std::fprintf(stderr, "snmp_bench: %s\n", agent.error().c_str());
        return 1;
    }
    HKEY key = nullptr;
    std::string uri = agent.uri();
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKPrinter\\Printers\\SNMP1", 0, nullptr, 0,
            KEY_ALL_ACCESS, nullptr, &key, nullptr)
            != ERROR_SUCCESS
        || RegSetValueExA(key, "Uri", 0, REG_SZ, reinterpret_cast<const BYTE*>(uri.c_str()), DWORD(uri.size() + 1))
            != ERROR_SUCCESS) {
        std::fprintf(stderr, "snmp_bench: cannot register the printer\n");
        return 1;
    }
    RegCloseKey(key);
    LKInitialize();
    // The library sets net-snmp up (once per process) with its first channel;
    // the baseline's session is opened after it.
    int32_t first = LKOpenChannel(1, "SNMP1", LK_CHANNEL_STATUS);
    if (first <= 0) {
        std::fprintf(stderr, "snmp_bench: the library does not reach the agent\n");
        return 1;
    }
    LKCloseChannel(first);
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = "udp:127.0.0.1:" + std::to_string(agent.port());
    std::string community = "public";
    settings.peername = peer.data();
    settings.version = SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    g_session = snmp_sess_open(&settings);
    if (!g_session) {
        std::fprintf(stderr, "snmp_bench: cannot open the baseline's session\n");
        return 1;
    }
    g_objects = status_objects();

    initialize_with_repetitions(argc, argv);
    PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOne status query over SNMP (LKGetStatus probe and fetch: one GET of the state objects and the\n"
                "printer's table rows) vs a bare net-snmp GET of the same objects on an open session, both against\n"
                "snmpd on loopback serving the printer through pass_persist; repetitions of both interleaved.\n"
                "Judged: the median of the paired ratios of wall time per query (the agent's turn included).\n"
                "Shown: the medians of wall and of this process's processor time, and the ratios' spread.\n");
    print_paired_goal(reporter, "LKGetStatus over SNMP vs bare GET", "BM_LKGetStatusOverSnmp/real_time",
        "BM_BareSnmpGet/real_time", 1.2);
    benchmark::Shutdown();
    snmp_sess_close(g_session);
    LKRelease();
    agent.stop();
    return 0;
}
