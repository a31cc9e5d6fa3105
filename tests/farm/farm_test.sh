#!/usr/bin/env bash
# Render-farm check: a sequence rendered in chunks by a Slurm job array (on a
# one-node cluster of its own: munged, slurmctld and slurmd with a private key,
# socket, configuration and state folder) and by GNU parallel gives, frame for
# frame, the bytes of one single-process render. Nothing may be written to
# $HOME. Every wait is bounded; the daemons are stopped by their process ids.
#
#   farm_test.sh CORVALINE WORKDIR [slurm|parallel|all]
# Exit 0 pass, 1 fail, 77 skipped (no Slurm or munge, or not root).
set -uo pipefail
cli=$(readlink -f "$1")
work=$2
which=${3:-all}
frames_first=1001
frames_last=1024
chunk=6

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }

rm -rf "$work"
mkdir -p "$work/in" "$work/home"
export HOME=$work/home   # a render must write nothing here

# The footage: a moving test pattern keyed over a background, 24 frames.
timeout 60 ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=96x64:rate=24" -frames:v 24 \
  -start_number $frames_first "$work/in/fg.%04d.png" || fail "cannot make the test frames"
timeout 60 ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=0x336699:size=96x64" -frames:v 1 \
  "$work/in/bg.png" || fail "cannot make the background"
render() {  # render OUTFOLDER [corvaline options...]
  local out=$1
  shift
  mkdir -p "$out"
  "$cli" composite "$work/in/fg.%04d.png" "$work/in/bg.png" -o "$out/out.####.png" --matte "$out/matte.####.png" -q "$@"
}
render "$work/whole" || fail "the single-process render failed"

compare() {  # compare FOLDER
  local n=0
  for f in $(seq $frames_first $frames_last); do
    for kind in out matte; do
      cmp -s "$work/whole/$kind.$f.png" "$1/$kind.$f.png" || fail "$1/$kind.$f.png differs from the whole render"
      n=$((n + 1))
    done
  done
  [ -z "$(ls -A "$HOME")" ] || fail "files were written to \$HOME: $(ls -A "$HOME")"
  echo "$1: $n files equal the single-process render"
}

chunks=$(( (frames_last - frames_first + 1 + chunk - 1) / chunk ))

if [ "$which" = all ] || [ "$which" = parallel ]; then
  # One command per chunk, four at a time: the token form a farm manager fills in.
  mkdir -p "$work/parallel"
  # (GNU parallel keeps its own files in PARALLEL_HOME, not in $HOME.)
  seq 0 $((chunks - 1)) | PARALLEL_HOME=$work/parallel-home timeout 120 parallel -j4 --halt now,fail=1 \
    "$cli" composite "$work/in/fg.%04d.png" "$work/in/bg.png" -o "$work/parallel/out.####.png" \
    --matte "$work/parallel/matte.####.png" -q \
    --frames '{= $_ = (1001 + 6 * $_) . "-" . (1001 + 6 * $_ + 5) =}' \
    || fail "GNU parallel run failed"
  compare "$work/parallel"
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
state=
for _ in $(seq 100); do
  state=$(timeout 5 sinfo -h -n "$node" -o %T 2>/dev/null | head -1)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || { cluster_log; fail "the node did not come up (state '$state')"; }

# The job array: one chunk of frames per task, the command line a farm task runs.
cat >"$cluster/render.sbatch" <<JOB
#!/usr/bin/env bash
first=\$(( $frames_first + SLURM_ARRAY_TASK_ID * $chunk ))
last=\$(( first + $chunk - 1 ))
[ \$last -le $frames_last ] || last=$frames_last
exec "$cli" composite "$work/in/fg.%04d.png" "$work/in/bg.png" -o "$work/slurm-out/out.####.png" \\
  --matte "$work/slurm-out/matte.####.png" -q --frames \$first-\$last
JOB
mkdir -p "$work/slurm-out"
timeout 180 sbatch --wait --array=0-$((chunks - 1)) --cpus-per-task=1 --time=5 -D "$work" \
  -o "$cluster/log/task-%a.out" "$cluster/render.sbatch" >"$cluster/log/sbatch.out" 2>&1 \
  || { cat "$cluster/log/sbatch.out" "$cluster"/log/task-*.out >&2; cluster_log; fail "the job array failed"; }
compare "$work/slurm-out"
echo "PASS"
