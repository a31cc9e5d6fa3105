#!/usr/bin/env bash
# Render-farm check: the README's own farm texts, its token form (through GNU
# parallel) and its Slurm job-array script (run as each array task, and
# through sbatch on a one-node cluster of its own: munged, slurmctld and slurmd
# with a private key, socket, configuration and state folder), render a
# 100-frame EXR shot in chunks that give, frame for frame, the bytes of one
# single-process render. Nothing may be written to $HOME. Every wait is
# bounded; the daemons are stopped by their process ids.
#
#   farm_test.sh CORVALINE WORKDIR [slurm|parallel|all]
# Exit 0 pass, 1 fail, 77 skipped (no Slurm or munge, or not root).
set -uo pipefail
cli=$(readlink -f "$1")
work=$2
which=${3:-all}
readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
frames_first=1001
frames_last=1100

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }

rm -rf "$work"
mkdir -p "$work/shot" "$work/home" "$work/bin"
export HOME=$work/home   # a render must write nothing here
ln -s "$cli" "$work/bin/corvaline"   # the README's commands call corvaline from PATH
export PATH=$work/bin:$PATH

# The README's texts: the token form a farm manager fills in, and the job-array
# script (the indented block after "A Slurm job array").
token=$(grep -m1 -e '--frames <start>-<end>' "$readme" | sed 's/^ *//')
[[ $token == corvaline\ * ]] || fail "no token form line in $readme"
awk '/^A Slurm job array/ { on = 1; next }
     on && /^    / { sub(/^    /, ""); print; got = 1; next }
     on && got { exit }' "$readme" >"$work/render.sbatch"
head -1 "$work/render.sbatch" | grep -qx '#!/bin/bash' || fail "no job-array script in $readme"
tasks=$(sed -n 's/^#SBATCH --array=0-\([0-9]*\)$/\1/p' "$work/render.sbatch")
[ -n "$tasks" ] || fail "the job-array script names no --array=0-N"

# The shot of the README: shot.####.exr (half of a moving test pattern in
# 32-bit float), plate.exr and shot.orv, in a folder each run links to.
timeout 60 ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=96x64:rate=24" -frames:v 100 \
  -pix_fmt gbrpf32le -start_number $frames_first "$work/shot/shot.%04d.exr" || fail "cannot make the shot"
timeout 60 ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=0x336699:size=96x64" -frames:v 1 \
  -pix_fmt gbrpf32le "$work/shot/plate.exr" || fail "cannot make the plate"
corvaline record defaults corvaline "$work/shot/shot.orv" >/dev/null || fail "cannot write the control file"
corvaline record set "$work/shot/shot.orv" --backing 40,200,60 >/dev/null || fail "cannot set the backing"
run_folder() {  # run_folder NAME: $work/NAME holding (links to) the shot
  mkdir -p "$work/$1"
  cp -al "$work/shot/." "$work/$1/" || fail "cannot link the shot into $1"
}
run_folder whole
whole=$work/whole
(cd "$whole" && corvaline composite shot.####.exr plate.exr --controls shot.orv -o comp.####.png -q) \
  || fail "the single-process render failed"

compare() {  # compare FOLDER
  local n=0
  for f in $(seq $frames_first $frames_last); do
    cmp -s "$whole/comp.$f.png" "$1/comp.$f.png" || fail "$1/comp.$f.png differs from the whole render"
    n=$((n + 1))
  done
  [ -z "$(ls -A "$HOME")" ] || fail "files were written to \$HOME: $(ls -A "$HOME")"
  [ -z "$(find "$1" -name '.*corvaline-tmp-*')" ] || fail "temporaries left in $1"
  echo "$1: $n frames equal the single-process render"
}

if [ "$which" = all ] || [ "$which" = parallel ]; then
  # The token form, one chunk of 25 frames per command, four at a time.
  # (GNU parallel keeps its own files in PARALLEL_HOME, not in $HOME.)
  run_folder parallel-tokens
  tokens=$work/parallel-tokens
  command=${token/<start>-<end>/'{= $_ = (1001 + 25 * $_) . "-" . (1001 + 25 * $_ + 24) =}'}
  (cd "$tokens" && seq 0 3 | PARALLEL_HOME=$work/parallel-home timeout 120 parallel -j4 --halt now,fail=1 "$command") \
    || fail "GNU parallel run of the token form failed"
  compare "$tokens"
  # The job-array script, each task as Slurm would start it.
  run_folder parallel-tasks
  tasked=$work/parallel-tasks
  (cd "$tasked" && seq 0 "$tasks" | PARALLEL_HOME=$work/parallel-home timeout 120 parallel -j4 --halt now,fail=1 \
    "SLURM_ARRAY_TASK_ID={} bash $work/render.sbatch") || fail "a task of the job-array script failed"
  compare "$tasked"
fi

[ "$which" = all ] || [ "$which" = slurm ] || exit 0

[ "$(id -u)" = 0 ] || skip "the private Slurm cluster runs its daemons as root"
for tool in munged slurmctld slurmd sbatch sinfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

cluster=$work/slurm
mkdir -p "$cluster/state" "$cluster/spool" "$cluster/log" "$cluster/munge"
pids=()
stop_daemons() {
  local all=("${pids[@]}")
  for pidfile in "$cluster/slurmd.pid" "$cluster/slurmctld.pid" "$cluster/munge/munged.pid"; do
    [ -s "$pidfile" ] && all+=("$(cat "$pidfile")")
  done
  for pid in "${all[@]}"; do kill "$pid" 2>/dev/null; done
  for _ in $(seq 50); do
    local alive=0
    for pid in "${all[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && return
    sleep 0.1
  done
  for pid in "${all[@]}"; do kill -9 "$pid" 2>/dev/null; done
}
trap stop_daemons EXIT
cluster_log() { tail -n 20 "$cluster"/log/*.log >&2 2>/dev/null; }

# munge with a private key and socket.
head -c 1024 /dev/urandom >"$cluster/munge/munge.key"
chmod 400 "$cluster/munge/munge.key"
chmod 700 "$cluster/munge"
socket=$cluster/munge/munge.sock
munged --force --key-file="$cluster/munge/munge.key" --socket="$socket" \
  --pid-file="$cluster/munge/munged.pid" --log-file="$cluster/log/munged.log" \
  --seed-file="$cluster/munge/munge.seed" || fail "munged did not start"
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail "munged made no socket"

# Ports of this run only.
base=$((20000 + ($$ % 10000) * 2))
node=farmnode
cpus=$(nproc)
cat >"$cluster/slurm.conf" <<CONF
ClusterName=corvalinefarm
SlurmctldHost=localhost
SlurmctldPort=$base
SlurmdPort=$((base + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName=$node NodeHostname=$(hostname) NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=render Nodes=$node Default=YES MaxTime=10 State=UP
CONF
export SLURM_CONF=$cluster/slurm.conf

slurmctld -D -i -f "$SLURM_CONF" >"$cluster/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N "$node" -f "$SLURM_CONF" >"$cluster/log/slurmd.out" 2>&1 &
pids+=($!)
# Up to a minute in all, so that a node that never comes up (a host name
# that does not resolve, say) ends in the cluster's logs, not the test's timeout.
state=
until=$((SECONDS + 60))
while [ $SECONDS -lt $until ]; do
  state=$(timeout 5 sinfo -h -n "$node" -o %T 2>/dev/null | head -1)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || { cluster_log; fail "the node did not come up (state '$state')"; }

# The README's job-array script as it stands (its #SBATCH lines give the array).
run_folder slurm-array
array=$work/slurm-array
timeout 180 sbatch --wait -D "$array" -o "$cluster/log/task-%a.out" "$work/render.sbatch" \
  >"$cluster/log/sbatch.out" 2>&1 \
  || { cat "$cluster/log/sbatch.out" "$cluster"/log/task-*.out >&2; cluster_log; fail "the job array failed"; }
compare "$array"
echo "PASS"
