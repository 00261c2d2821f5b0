#!/usr/bin/env bash
# A single-node Slurm cluster on this host, for the tests and the cluster benchmark:
#   scripts/slurm.sh start [DIR]   starts munged, slurmctld and slurmd (as root, no systemd)
#   scripts/slurm.sh stop [DIR]    stops them
#   scripts/slurm.sh env [DIR]     prints the environment that points sbatch, squeue and
#                                  scancel at it (eval "$(scripts/slurm.sh env)")
# Its configuration, state, logs and munge key live in DIR (default: build/slurm), nothing in
# /etc. The node is this host with its CPUs; process tracking by /proc, no cgroups, no
# accounting, and each CPU may be shared by up to 4 tasks (the tasks mostly wait on a model).
# Exits 77 when not run as root: the daemons need it.
set -euo pipefail
cd "$(dirname "$0")/.."

command=${1:-}
DIR=$(realpath -m "${2:-build/slurm}")
CONF=$DIR/slurm.conf
SOCKET=$DIR/munge/munge.socket
NODE=$(hostname -s)

usage() {
  echo "usage: $0 start|stop|env [DIR]" >&2
  exit 2
}

daemons_up() {
  SLURM_CONF=$CONF timeout 5 scontrol ping 2>/dev/null | grep -q 'is UP' &&
    SLURM_CONF=$CONF timeout 5 sinfo -h -n "$NODE" -o %t 2>/dev/null | grep -Eq '^(idle|mix|alloc)'
}

# Stops the daemon whose pid file is `$1`, waiting for it to go.
stop_pid() {
  local pid_file=$1
  [ -s "$pid_file" ] || return 0
  local pid
  pid=$(cat "$pid_file")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pid_file"
}

write_conf() {
  local cpus
  cpus=$(nproc)
  cat >"$CONF" <<EOF
# A single-node cluster for Tarnwick's tests, written by scripts/slurm.sh.
ClusterName=tarnwick-test
SlurmctldHost=$NODE(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$SOCKET
CredType=cred/munge
StateSaveLocation=$DIR/state
SlurmdSpoolDir=$DIR/spool
SlurmctldPidFile=$DIR/slurmctld.pid
SlurmdPidFile=$DIR/slurmd.pid
SlurmctldLogFile=$DIR/log/slurmctld.log
SlurmdLogFile=$DIR/log/slurmd.log
SlurmctldPort=${SLURMCTLD_PORT:-6817}
SlurmdPort=${SLURMD_PORT:-6818}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
MinJobAge=600
KillWait=5
Waittime=0
NodeName=$NODE NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$NODE Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE:4
EOF
}

start() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "slurm.sh: the cluster's daemons need root" >&2
    exit 77
  fi
  for tool in munged slurmctld slurmd scontrol; do
    command -v "$tool" >/dev/null || {
      echo "slurm.sh: $tool is missing (Debian: slurm-wlm munge)" >&2
      exit 1
    }
  done
  if [ -f "$CONF" ] && daemons_up; then
    echo "slurm.sh: the cluster in $DIR is up already"
    return 0
  fi
  stop_all
  mkdir -p "$DIR"/{munge,state,spool,log}
  chmod 700 "$DIR/munge"
  [ -s "$DIR/munge/munge.key" ] || {
    dd if=/dev/urandom of="$DIR/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$DIR/munge/munge.key"
  }
  munged --force --key-file="$DIR/munge/munge.key" --socket="$SOCKET" \
    --pid-file="$DIR/munge/munged.pid" --log-file="$DIR/log/munged.log" \
    --seed-file="$DIR/munge/munged.seed"
  write_conf
  # -i: ignore a state saved by an earlier start (its jobs are gone with it).
  slurmctld -f "$CONF" -i
  slurmd -f "$CONF"
  for _ in $(seq 150); do
    if daemons_up; then
      echo "slurm.sh: the cluster is up: node $NODE, $(nproc) CPUs, config $CONF"
      return 0
    fi
    # A node that came back from an earlier run may be down until told otherwise.
    SLURM_CONF=$CONF scontrol update nodename="$NODE" state=resume >/dev/null 2>&1 || true
    sleep 0.2
  done
  echo "slurm.sh: the cluster did not come up; logs in $DIR/log:" >&2
  tail -n 20 "$DIR"/log/*.log >&2 || true
  exit 1
}

stop_all() {
  stop_pid "$DIR/slurmd.pid"
  stop_pid "$DIR/slurmctld.pid"
  stop_pid "$DIR/munge/munged.pid"
  rm -f "$SOCKET" "$SOCKET.lock"
}

case "$command" in
  start) start ;;
  stop)
    stop_all
    echo "slurm.sh: stopped the cluster in $DIR"
    ;;
  env) echo "export SLURM_CONF='$CONF'" ;;
  *) usage ;;
esac
