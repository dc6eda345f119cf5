#!/usr/bin/env bash
# A sweep on a real single-node Slurm: munged, slurmctld and slurmd on this
# machine, started here from a configuration in a temporary folder and
# stopped at the end. The sweep's array script runs its four runs as tasks;
# one task is cancelled mid-run (as a preemption would end it), the rest of
# the sweep is submitted again with --resume, and the collected summary
# (times aside) and montage are byte-for-byte those of the same sweep run
# locally. Skipped, with the reason, where Slurm cannot start here.
#   slurm_sweep_test.sh NEBRIX_RENDER
set -uo pipefail
RENDER=${1:?nebrix-render}

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  for log in "$W"/*.log; do [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}
for tool in munged slurmctld slurmd sbatch squeue scancel sinfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian: slurm-wlm, munge)"
done
[ "$(id -u)" -eq 0 ] || skip "slurmd runs its tasks as their users, which needs root"

W=$(mktemp -d "${TMPDIR:-/tmp}/nebrix-slurm.XXXXXX")
chmod 700 "$W"
pids=()
cleanup() {
  # The daemons this test started, by their process ids, and nothing else.
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$W"
}
trap cleanup EXIT

# MUNGE, with a key and a socket of this test's own.
dd if=/dev/urandom of="$W/munge.key" bs=1024 count=1 status=none
chmod 600 "$W/munge.key"
munged --foreground --force --socket="$W/munge.socket" --key-file="$W/munge.key" \
  --pid-file="$W/munged.pid" --log-file="$W/munged.log" --seed-file="$W/munge.seed" 2>>"$W/munged.out" &
pids+=($!)
for _ in $(seq 50); do [ -S "$W/munge.socket" ] && break; sleep 0.1; done
[ -S "$W/munge.socket" ] || skip "munged did not start: $(tail -n 3 "$W/munged.log" 2>/dev/null)"

# Ports nobody listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    ! grep -qi ":$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null && echo "$port" && return
  done
}
host=$(hostname -s 2>/dev/null || hostname)
cpus=$(nproc)
mkdir -p "$W/state" "$W/spool"
cat >"$W/slurm.conf" <<CONF
ClusterName=nebrix-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$W/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$W/state
SlurmdSpoolDir=$W/spool
SlurmctldPidFile=$W/slurmctld.pid
SlurmdPidFile=$W/slurmd.pid
SlurmctldLogFile=$W/slurmctld.log
SlurmdLogFile=$W/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
KillWait=10
MinJobAge=300
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$W/slurm.conf"
slurmctld -D -i -f "$SLURM_CONF" >>"$W/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N "$host" -f "$SLURM_CONF" >>"$W/slurmd.out" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 150); do
  state=$(sinfo -h -n "$host" -o %T 2>/dev/null)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || skip "slurmctld and slurmd did not come up here (node state '$state'): $(tail -n 3 "$W/slurmd.log" "$W/slurmctld.log" 2>/dev/null | tr '\n' ' ')"
echo "Slurm is up on $host with $cpus CPUs"

# Waits until the job's tasks have all left the queue.
wait_job() {
  local job=$1
  for _ in $(seq 1200); do
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && return 0
    sleep 0.25
  done
  fail "job $job still queued after 300 s: $(squeue -j "$job")"
}

# A 32 x 32 disc turning into a ring; each run takes a few seconds.
python3 - "$W" <<'PY'
import math, sys
w = sys.argv[1]
disc = bytes(220 if math.hypot(x - 15.5, y - 15.5) < 7 else 0 for y in range(32) for x in range(32))
ring = bytes(200 if 9 < math.hypot(x - 15.5, y - 15.5) < 13 else 0 for y in range(32) for x in range(32))
open(f"{w}/disc.raw", "wb").write(disc)
open(f"{w}/ring.raw", "wb").write(ring)
open(f"{w}/scene.toml", "w").write(
    'N = 32\nsteps = 40000\n[solver]\nvf = 1\nvd = 0.5\nvg = 0\nsigma = 1.5\ndt = 0.001\n'
    '[source]\npicture = "disc.raw"\n[[targets]]\npicture = "ring.raw"\n[render]\nevery = 4000\n')
PY
sweep() {
  local out=$1
  shift
  "$RENDER" sweep "$W/scene.toml" --vary vf=1,30 --vary sigma=1,2 --out "$out" --checkpoint-every 2000 "$@" \
    -- --size 32x32
}

sweep "$W/local" --jobs 2 --quiet >"$W/local.out" 2>&1 || fail "the local sweep: $(cat "$W/local.out")"

# The cluster's sweep goes to a folder whose name Slurm's directive parser
# (the space) and its file-name patterns (the '%') would misread unless the
# script writes it as a name.
C="$W/cluster run 100%"
sweep "$C" --slurm "$W/sweep.sbatch" >/dev/null || fail "--slurm did not write the script"
grep -qx '#SBATCH --array=1-4' "$W/sweep.sbatch" || fail "the script's array is not 1-4: $(cat "$W/sweep.sbatch")"
job=$(cd "$W" && sbatch --parsable "$W/sweep.sbatch") || fail "sbatch refused the script"
job=${job%%;*}
echo "submitted job $job"
# The first run is cancelled once it has kept a checkpoint, mid-run.
checkpoint="$C/vf=1_sigma=1/frames/checkpoint.nbxc"
for _ in $(seq 1200); do [ -f "$checkpoint" ] && break; sleep 0.05; done
[ -f "$checkpoint" ] || fail "the first task kept no checkpoint"
scancel "${job}_1" || fail "scancel ${job}_1"
wait_job "$job"
[ -f "$C/vf=1_sigma=1/density.npy" ] && fail "the cancelled task finished its run anyway"
[ -f "$checkpoint" ] || fail "the cancelled run kept no checkpoint"
grep -q '^\[1/4\] vf=1_sigma=1: starting' "$C/slurm-${job}_1.log" ||
  fail "task 1's log does not name its run: $(cat "$C/slurm-${job}_1.log")"
grep -q '^\[1/4\] vf=1_sigma=1: stopped' "$C/slurm-${job}_1.log" ||
  fail "task 1's log does not say it was stopped: $(cat "$C/slurm-${job}_1.log")"

# What is left, submitted again: only the cancelled run, from its checkpoint.
sweep "$C" --resume --slurm "$W/rest.sbatch" >/dev/null || fail "--resume --slurm"
grep -qx '#SBATCH --array=1' "$W/rest.sbatch" || fail "the rest is not run 1 alone: $(cat "$W/rest.sbatch")"
again=$(cd "$W" && sbatch --parsable "$W/rest.sbatch") || fail "sbatch refused the rest"
again=${again%%;*}
wait_job "$again"
grep -q '^\[1/4\] vf=1_sigma=1: going on from its checkpoint' "$C/slurm-${again}_1.log" ||
  fail "the resubmitted task did not resume: $(cat "$C/slurm-${again}_1.log")"

sweep "$C" --collect >"$W/collect.out" 2>&1 || fail "--collect: $(cat "$W/collect.out")"
cmp "$C/montage.png" "$W/local/montage.png" || fail "the montages differ"
without_seconds() { cut -d, -f1-5,7- "$1"; }
diff <(without_seconds "$C/summary.csv") <(without_seconds "$W/local/summary.csv") ||
  fail "the summaries differ"
# The times the tasks recorded are there.
if cut -d, -f6 "$C/summary.csv" | tail -n +2 | grep -qvE '^[0-9]+\.[0-9]{3}$'; then
  fail "--collect left a time out: $(cat "$C/summary.csv")"
fi
for run in vf=1_sigma=1 vf=1_sigma=2 vf=30_sigma=1 vf=30_sigma=2; do
  for file in metrics.csv density.npy scene.toml; do
    cmp -s "$C/$run/$file" "$W/local/$run/$file" || fail "$run/$file differs from the local sweep's"
  done
done
echo "slurm sweep: passed"
