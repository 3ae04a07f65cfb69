// The figures a benchmark is judged by: a reporter that keeps the median of
// each benchmark's repetitions, and one line per goal (figure, baseline of the
// same run, ratio, goal, met or not) in a form ./run bench gathers into the
// summary at the end of its run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Keeps, per benchmark name (arguments included, repetition suffixes not),
// the median processor and wall time per iteration in nanoseconds; with one
// repetition, its only figure. Beside them, the least wall time of any one
// repetition: the run the rest of the machine disturbed least.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    struct Figure {
        double cpu_ns { 0 };
        double wall_ns { 0 };
        double least_wall_ns { 0 };
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const double unit = ns_per_unit(run.time_unit);
            Figure& figure = m_figures[run.run_name.str()];
            if (run.run_type == Run::RT_Iteration) {
                const double wall = run.GetAdjustedRealTime() * unit;
                if (figure.least_wall_ns == 0 || wall < figure.least_wall_ns)
                    figure.least_wall_ns = wall;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single)
                continue;
            figure.cpu_ns = run.GetAdjustedCPUTime() * unit;
            figure.wall_ns = run.GetAdjustedRealTime() * unit;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The figure of a benchmark, or nullptr when it did not run.
    const Figure* find(const std::string& name) const
    {
        auto it = m_figures.find(name);
        return it == m_figures.end() ? nullptr : &it->second;
    }

private:
    static double ns_per_unit(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1;
        }
    }

    std::map<std::string, Figure> m_figures;
};

enum class Better { Lower, Higher };

// Prints one goal line: `ours` beside `baseline` (both in `unit`), their
// ratio, and whether it meets `limit` (at most when lower is better, at least
// when higher is). Returns whether it was met.
inline bool print_goal(const char* what, double ours, double baseline, const char* unit, double limit, Better better)
{
    const double ratio = baseline > 0 ? ours / baseline : 0;
    const bool met = baseline > 0 && (better == Better::Lower ? ratio <= limit : ratio >= limit);
    std::printf("goal | %-46s | %10.4g %-5s | baseline %10.4g %-5s | %6.2fx | %s %.1fx | %s\n", what, ours, unit,
                baseline, unit, ratio, better == Better::Lower ? "at most" : "at least", limit,
                met ? "met" : "NOT MET");
    std::fflush(stdout);
    return met;
}

// A figure shown beside its baseline with no goal to meet.
inline void print_information(const char* what, double ours, double baseline, const char* unit)
{
    std::printf("info | %-46s | %10.4g %-5s | baseline %10.4g %-5s | %6.2fx\n", what, ours, unit, baseline, unit,
                baseline > 0 ? ours / baseline : 0);
}

// A goal line for a benchmark pair judged on processor time (lower is
// better); "not run" when either figure is missing. With limit 0, an
// information line.
inline bool print_goal(const MedianReporter& reporter, const char* what, const std::string& ours,
                       const std::string& baseline, double limit)
{
    const MedianReporter::Figure* a = reporter.find(ours);
    const MedianReporter::Figure* b = reporter.find(baseline);
    if (!a || !b) {
        std::printf("%s | %-46s | not run (%s or %s missing)%s\n", limit > 0 ? "goal" : "info", what, ours.c_str(),
                    baseline.c_str(), limit > 0 ? " | NOT MET" : "");
        return false;
    }
    if (limit <= 0) {
        print_information(what, a->cpu_ns / 1e3, b->cpu_ns / 1e3, "us");
        return true;
    }
    return print_goal(what, a->cpu_ns / 1e3, b->cpu_ns / 1e3, "us", limit, Better::Lower);
}

// The goal of a benchmark pair that waits on another process: judged on the
// least wall time of any repetition (with the repetitions interleaved, the
// run the rest of the machine disturbed least, for both sides alike), with
// the medians of wall and of this process's processor time shown beside it.
inline bool print_wall_goal(const MedianReporter& reporter, const char* what, const std::string& ours,
                            const std::string& baseline, double limit)
{
    const MedianReporter::Figure* a = reporter.find(ours);
    const MedianReporter::Figure* b = reporter.find(baseline);
    if (!a || !b) {
        std::printf("goal | %-46s | not run (%s or %s missing) | NOT MET\n", what, ours.c_str(), baseline.c_str());
        return false;
    }
    const bool met = print_goal(what, a->least_wall_ns / 1e3, b->least_wall_ns / 1e3, "us", limit, Better::Lower);
    print_information("the same, median wall time", a->wall_ns / 1e3, b->wall_ns / 1e3, "us");
    print_information("the same, median processor time", a->cpu_ns / 1e3, b->cpu_ns / 1e3, "us");
    return met;
}
