#!/usr/bin/env python3
"""A whole simulated lab on this machine: N stations, each a zorvik-sim with 8 serial meters and a
brellan-station of its own in a private folder, all publishing to one mosquitto on a free loopback
port, and a subscriber (lab_subscriber) that counts per meter what arrived against the payload's
seq and how late. The broker can be killed by its process id mid-run and started again on the same
port with its persistence (the stations' feeds reconnect by themselves). Prints one table; every
process started is ended and every folder removed at the end.

    bench/station/lab_bench.py --stations 2 --seconds 30
    bench/station/lab_bench.py --stations 50 --seconds 120 --qos 1 --kill-broker-at 60 --kill-for 5
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
METERS = 8


def free_loopback_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        s.settimeout(0.05)
        return s.connect_ex(("127.0.0.1", port)) == 0


def cpu_seconds(pid):
    """User and system time of a running process, in seconds (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


class Lab:
    def __init__(self, a):
        self.a = a
        self.root = tempfile.mkdtemp(prefix="brellan-lab-")
        self.port = free_loopback_port()
        self.broker = None
        self.subscriber = None
        self.sims = []
        self.stations = []
        self.broker_cpu = 0.0

    # --- the broker -------------------------------------------------------------------------
    def write_broker_config(self):
        folder = os.path.join(self.root, "broker")
        os.makedirs(folder)
        self.broker_config = os.path.join(folder, "mosquitto.conf")
        user = "root" if os.getuid() == 0 else os.environ.get("USER", "")
        with open(self.broker_config, "w") as f:
            f.write(
                "per_listener_settings false\n"
                "allow_anonymous true\n"
                # Sessions, subscriptions and queued QoS 1 messages outlive a killed broker: saved
                # every second and at a clean end.
                f"persistence true\npersistence_location {folder}/\nautosave_interval 1\n"
                # The subscriber's queue has no limit, so a burst after an outage is not cut.
                "max_queued_messages 0\n"
                "set_tcp_nodelay true\n"
                f"log_dest file {folder}/mosquitto.log\n"
                f"listener {self.port} 127.0.0.1\n"
            )
            if user:
                f.write(f"user {user}\n")

    def start_broker(self):
        self.broker = subprocess.Popen([self.a.mosquitto, "-c", self.broker_config],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not listening(self.port):
            if self.broker.poll() is not None or time.time() > deadline:
                raise RuntimeError("mosquitto did not start; see " + self.broker_config)
            time.sleep(0.002)
        return time.time()

    # --- the stations -----------------------------------------------------------------------
    def start_station(self, k):
        folder = os.path.join(self.root, f"s{k:02d}")
        for sub in ("Inventory", "dev", "readings"):
            os.makedirs(os.path.join(folder, sub))
        sim_log = open(os.path.join(folder, "zorvik-sim.log"), "w")
        sim = subprocess.Popen([self.a.sim, "--serial", str(METERS), "--wireless", "0",
                                "--inventory", os.path.join(folder, "Inventory")],
                               stdout=subprocess.PIPE, stderr=sim_log, text=True)
        self.sims.append(sim)
        if not sim.stdout.readline().startswith("zorvik-sim ready"):
            raise RuntimeError(f"zorvik-sim of station {k} did not start; see {sim_log.name}")
        config = os.path.join(folder, "station.conf")
        with open(config, "w") as f:
            f.write(f"meters = all\ninterval_ms = {self.a.interval_ms}\n"
                    f"documents = {folder}\ncsv_folder = {folder}/readings\n"
                    f"mqtt = mqtt://127.0.0.1:{self.port}\nmqtt_prefix = lab/s{k:02d}\n"
                    f"mqtt_qos = {self.a.qos}\nlight = {'yes' if self.a.light else 'no'}\n")
        log = open(os.path.join(folder, "brellan-station.log"), "w")
        self.stations.append(subprocess.Popen(
            [self.a.station, "--config", config, "--device-directory", os.path.join(folder, "dev")],
            stdout=log, stderr=subprocess.STDOUT))

    # --- a run ------------------------------------------------------------------------------
    def run(self):
        a = self.a
        self.write_broker_config()
        self.start_broker()
        self.subscriber = subprocess.Popen(
            [a.subscriber, "--port", str(self.port), "--qos", str(a.qos), "--topic", "lab/+/+/reading",
             "--stations", str(a.stations), "--meters", str(METERS)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.subscriber.stdout.readline().strip() != "subscribed":
            raise RuntimeError("the subscriber did not subscribe")
        for k in range(1, a.stations + 1):
            self.start_station(k)
        load_start = os.getloadavg()
        start = time.time()
        sys.stdout.flush()
        print(f"lab: {a.stations} stations x {METERS} meters at {a.interval_ms} ms, QoS {a.qos}, "
              f"broker on 127.0.0.1:{self.port}, {a.seconds} s; load average {load_start[0]:.1f}",
              file=sys.stderr)
        killed = False
        while time.time() - start < a.seconds:
            for k, s in enumerate(self.stations, 1):
                if s.poll() is not None:
                    raise RuntimeError(f"station {k} ended with {s.returncode}; see "
                                       f"{self.root}/s{k:02d}/brellan-station.log")
            if a.kill_broker_at is not None and not killed and time.time() - start >= a.kill_broker_at:
                killed = True
                self.broker_cpu += cpu_seconds(self.broker.pid)
                kill_ms = int(time.time() * 1000)
                os.kill(self.broker.pid, signal.SIGKILL if a.kill_signal == "KILL" else signal.SIGTERM)
                self.broker.wait()
                self.tell(f"kill {kill_ms}")
                time.sleep(max(0.0, kill_ms / 1000 + a.kill_for - time.time()))
                back = self.start_broker()
                self.tell(f"restart {int(back * 1000)}")
                print(f"lab: broker killed ({a.kill_signal}) at {kill_ms / 1000 - start:.1f} s, back "
                      f"after {back - kill_ms / 1000:.3f} s", file=sys.stderr)
            time.sleep(0.05)
        load_end = os.getloadavg()
        station_cpu = sum(cpu_seconds(s.pid) for s in self.stations)
        sim_cpu = sum(cpu_seconds(s.pid) for s in self.sims)
        self.broker_cpu += cpu_seconds(self.broker.pid)
        elapsed = time.time() - start
        # Each station sends what it holds and "offline" before it ends.
        for s in self.stations:
            s.send_signal(signal.SIGTERM)
        statuses = [self.wait(s, 15) for s in self.stations]
        time.sleep(1)
        # What each station took, from its files: a reading that never arrived at the end is lost too.
        for k in range(1, a.stations + 1):
            readings = os.path.join(self.root, f"s{k:02d}", "readings")
            taken = {}
            for name in os.listdir(readings):
                serial = name.rsplit("_", 1)[0]
                with open(os.path.join(readings, name), "rb") as f:
                    taken[serial] = taken.get(serial, 0) + sum(1 for _ in f) - 1  # less the header
            for serial, count in taken.items():
                self.tell(f"taken lab/s{k:02d}/{serial}/reading {count}")
        out, _ = self.subscriber.communicate("end\n", timeout=60)
        self.subscriber = None
        print(out, end="", flush=True)
        bad = [f"s{k:02d}: {st}" for k, st in enumerate(statuses, 1) if st != 0]
        print(f"stations' exit status: {'all 0' if not bad else ', '.join(bad)}; CPU over {elapsed:.0f} s: "
              f"broker {self.broker_cpu:.1f} s, stations {station_cpu:.1f} s "
              f"({100 * station_cpu / elapsed / max(1, a.stations):.2f} % of a core each), "
              f"simulators {sim_cpu:.1f} s; load average {load_start[0]:.1f} at the start, "
              f"{load_end[0]:.1f} at the end ({os.cpu_count()} cores)")

    def tell(self, line):
        self.subscriber.stdin.write(line + "\n")
        self.subscriber.stdin.flush()

    @staticmethod
    def wait(p, timeout):
        try:
            return p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            return "killed after 15 s"

    def clean_up(self):
        for p in self.stations + self.sims + [self.subscriber, self.broker]:
            if p is not None and p.poll() is None:
                p.terminate()
                self.wait(p, 5)
        if self.a.keep:
            print(f"lab: folders kept in {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def main():
    build = os.path.join(REPO, "build")
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--stations", type=int, default=2)
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--interval-ms", type=int, default=200)
    p.add_argument("--qos", type=int, choices=(0, 1), default=1)
    p.add_argument("--light", action="store_true",
                   help="the stations read the light level (the payload's time is then that of the last "
                        "reply of a cycle, just before the reading is published)")
    p.add_argument("--kill-broker-at", type=float, metavar="S", help="kill the broker S seconds into the run")
    p.add_argument("--kill-for", type=float, default=5, metavar="S", help="and start it again S seconds later")
    p.add_argument("--kill-signal", choices=("KILL", "TERM"), default="KILL")
    p.add_argument("--build", default=build, help="the build folder (default: %(default)s)")
    p.add_argument("--station", help="the brellan-station to run (default: the build folder's)")
    p.add_argument("--keep", action="store_true", help="keep the lab's folders (logs, CSV files)")
    a = p.parse_args()
    a.sim = os.path.join(a.build, "simulator", "zorvik-sim")
    a.station = a.station or os.path.join(a.build, "station", "brellan-station")
    a.subscriber = os.path.join(a.build, "bench", "station", "lab_subscriber")
    for exe in (a.sim, a.station, a.subscriber):
        if not os.access(exe, os.X_OK):
            sys.exit(f"lab_bench: {exe} is missing; build it first (cmake --build {a.build})")
    a.mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
    if not os.access(a.mosquitto, os.X_OK):
        sys.exit("lab_bench: mosquitto is not installed")
    # SIGTERM ends the driver as Ctrl+C does, through the clean-up.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    lab = Lab(a)
    try:
        lab.run()
    except KeyboardInterrupt:
        print("lab: interrupted", file=sys.stderr)
        return 130
    except RuntimeError as e:
        print(f"lab: {e}", file=sys.stderr)
        a.keep = True
        return 1
    finally:
        lab.clean_up()
    return 0


if __name__ == "__main__":
    sys.exit(main())
