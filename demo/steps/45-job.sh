#!/usr/bin/env bash
# A print job: through the output channel and the job-control module to the simulator, which checks and accepts it.
set -euo pipefail
. demo/lib.sh
before=$(vlprinter status "$PRINTER" --json | sed -n 's/.*"jobs_accepted": *\([0-9]*\).*/\1/p')
vlprinter set "$PRINTER" print-time 1500 >/dev/null # the printer stays busy while it "prints"
$RUN "$BIN/vlprintjob" "$PRINTER" | indent
say "the framework's polls while it prints:"
vlwatch poll "$PRINTER" --count 3 --interval 700 | indent
for _ in $(seq 1 100); do
  now=$(vlprinter status "$PRINTER" --json | sed -n 's/.*"jobs_accepted": *\([0-9]*\).*/\1/p')
  [ "$now" != "$before" ] && break
  sleep 0.05
done
vlprinter status "$PRINTER" --json |
  sed -n 's/.*\("jobs_accepted": [0-9]*, "jobs_rejected": [0-9]*, "last_job_size": [0-9]*\).*/simulator counters: \1/p'
cp "$PRINTER_DIR/last-job.prn" "$OUT/job.prn"
say "the job's bytes: job.prn ($(stat -c %s "$OUT/job.prn") bytes), starting:"
head -c 160 "$OUT/job.prn" | od -An -c | head -4 | indent
