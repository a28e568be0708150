"""The benchmark table. Run through scripts/bench, which builds first."""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

BUILD = os.path.abspath(sys.argv[1])
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import nginx_host  # noqa: E402
SCALE = float(os.environ.get("BENCH_SCALE", "1"))
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
# BENCH_ROWS=full,window measures only those rows (install, full, window, small, check, memory,
# waiting, delta, delta-apply, verify, small40, full40, resume, maxrate, small40ns, full40ns); all
# of them by default. The rows ending in 40 run through scripts/delay_proxy.py: 40 ms before every
# answer, 100 Mbit/s for all answers together. The rows ending in 40ns run over a real link of
# 40 ms and 100 Mbit/s between two network namespaces (root, vde2), HTTP/1.1 and HTTP/2. The
# row patchday runs 50 clients at once behind one caching nginx. The row deadchosen runs 200 files
# over the namespaces from a chosen server that has lost its downloads, with a live mirror.
ROWS = set(filter(None, os.environ.get("BENCH_ROWS", "").split(",")))
# BENCH_COMPARE=BUILD_DIR also runs that build's client in the full, small and small40 rows (and on
# plain HTTP in the 40ns rows), each
# of its runs next to one of ours (first and second in turn), and adds a row of the two side by
# side (a change's cost). BENCH_COMPARE=no-flush compares with this build's client installing
# without waiting for the disk (update_run --no-flush): what durable installs cost.
COMPARE = os.environ.get("BENCH_COMPARE", "")
NO_FLUSH = "no-flush"


def want(row):
    if ROWS and row not in ROWS:
        return False
    print(f"== {row} (at {time.strftime('%H:%M:%S')})", flush=True)
    return True


MIB = 1 << 20
# The small-files release's number of files, in the rows "small" and "small40".
SMALL_COUNT = max(100, int(2000 * SCALE))


def tool(*parts):
    return os.path.join(BUILD, *parts)


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kwargs)


def timed(cmd, **kwargs):
    start = time.perf_counter()
    run(cmd, **kwargs)
    return time.perf_counter() - start


def median(values):
    return statistics.median(values)


class Host:
    """A release published with mkpatch and served by a private nginx."""

    def __init__(self, work, name, files):
        self.release = os.path.join(work, name, "release")
        self.root = os.path.join(work, name, "root")
        self.state = os.path.join(work, name, "nginx")
        stamp = int(time.time()) - 7200
        for rel, data in files:
            path = os.path.join(self.release, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                made = data() if callable(data) else data
                if isinstance(made, (bytes, bytearray)):
                    f.write(made)
                else:
                    for piece in made:
                        f.write(piece)
            os.utime(path, (stamp, stamp))
        os.makedirs(self.root, exist_ok=True)
        # Level 6: deflate's level 9 takes minutes on the bench's repetitive text, and the
        # client inflates either at the same speed.
        run([tool("tools", "mkpatch", "mkpatch"), "build", "--level", "6", self.release, os.path.join(self.root, "up")])
        port = nginx_host.start(self.root, self.state)
        self.base = f"http://127.0.0.1:{port}/up/"
        self.entries = []
        with open(os.path.join(self.root, "up", "Update.lst"), "rb") as f:
            for line in f.read().split(b"\n")[3:]:
                fields = line.split()
                # Five fields, then key=value tokens (h=, ...) that clients skip.
                if len(fields) >= 5:
                    self.entries.append((int(fields[3]), fields[4].decode("gbk")))

    def stop(self):
        nginx_host.stop(self.state)

    def client(self, game, *extra, build=None, base=None):
        out = run([os.path.join(build or BUILD, "bench", "update_run"), base or self.base, game, *extra]).stdout
        return json.loads(out.strip().splitlines()[-1])

    def download_bytes(self):
        """The sum of the manifest's compressed sizes: what a full update fetches."""
        with open(os.path.join(self.root, "up", "Update.lst"), "rb") as f:
            return sum(int(line.split()[0]) for line in f.read().split(b"\n")[3:] if len(line.split()) >= 5)

    def served_bytes(self):
        """Body bytes nginx has sent so far, from its access log."""
        total = 0
        with open(os.path.join(self.state, "access.log")) as f:
            for line in f:
                fields = line.split('"')
                if len(fields) > 2 and len(fields[2].split()) >= 2 and fields[2].split()[1].isdigit():
                    total += int(fields[2].split()[1])
        return total

    def curl_reference(self, target, base=None, parallel=0, launcher=(), curl_args=()):
        """One curl process fetching every download, then the bare inflate loop over them.
        `launcher` goes before curl (a network namespace), `curl_args` after its own."""
        os.makedirs(target, exist_ok=True)
        config = os.path.join(target, "..", os.path.basename(target) + ".curl")
        listing = os.path.join(target, "..", os.path.basename(target) + ".list")
        with open(config, "w") as c, open(listing, "w") as l:
            for i, (flag, name) in enumerate(self.entries):
                from urllib.parse import quote
                c.write(f'url = "{base or self.base}{quote(name.encode("gbk"))}.mz"\noutput = "{target}/{i}.mz"\n')
                l.write(f"{flag} {target}/{i}.mz {target}/{i}.out\n")
        start = time.perf_counter()
        run([*launcher, "curl", "-s", "--fail", *(["--parallel", "--parallel-max", str(parallel)] if parallel else []),
             *curl_args, "-K", config])
        fetched = time.perf_counter()
        run([tool("bench", "inflate_files"), listing])
        return time.perf_counter() - start, fetched - start


class Namespaces:
    """A distant host at the TCP level: the client's and the server's network namespaces joined by
    tap devices on two vde_switch, with wirefilter between them delaying each direction by half
    the round trip and holding the rate. The server's nginx serves every host of the bench under
    its name, over plain HTTP/1.1 and over HTTPS with HTTP/2 and a test authority's certificate.
    Made and removed by the bench itself (it needs root)."""

    CLIENT_IP, SERVER_IP = "10.77.0.1", "10.77.0.2"
    HTTP_PORT, HTTPS_PORT = 8080, 8443

    def __init__(self, work, round_trip_ms, rate_bytes):
        self.dir = os.path.join(work, "netns")
        self.state = os.path.join(self.dir, "nginx")
        self.root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(self.state, "tmp"), exist_ok=True)
        os.makedirs(self.root, exist_ok=True)
        tag = os.getpid()
        self.client_ns, self.server_ns = f"benchc{tag}", f"benchs{tag}"
        self.pidfiles = []
        self.made = []
        try:
            self._link(round_trip_ms, rate_bytes)
            self._certificates()
            self._nginx()
        except BaseException:
            self.stop()
            raise

    def _link(self, round_trip_ms, rate_bytes):
        d = self.dir
        for ns in (self.client_ns, self.server_ns):
            run(["ip", "netns", "add", ns])
            self.made.append(ns)
            run(["ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up"])
        for ns, sw, tap, ip in ((self.client_ns, "sw1", "tapc", self.CLIENT_IP),
                                (self.server_ns, "sw2", "taps", self.SERVER_IP)):
            pid = os.path.join(d, sw + ".pid")
            run(["ip", "netns", "exec", ns, "vde_switch", "-d", "-s", os.path.join(d, sw), "-t", tap, "-p", pid])
            self.pidfiles.append(pid)
            run(["ip", "netns", "exec", ns, "ip", "addr", "add", ip + "/24", "dev", tap])
            run(["ip", "netns", "exec", ns, "ip", "link", "set", tap, "up"])
        pid = os.path.join(d, "wirefilter.pid")
        # The channel's buffer holds what is on the wire as well as what waits: 400 KB (less than
        # the 500 KB a 40 ms, 100 Mbit/s line holds) dropped some 4 % of a large transfer's
        # segments, 2 MB none, at the same rate (11.6 MB/s of TCP payload for curl: the frames'
        # headers take the rest of the 12.5 MB/s).
        run(["wirefilter", "-v", f"{d}/sw1:{d}/sw2", "-d", str(round_trip_ms // 2), "-b", str(rate_bytes),
             "-c", str(4 * int(rate_bytes * round_trip_ms / 1000)), "--daemon", "--pidfile", pid])
        self.pidfiles.append(pid)
        for _ in range(50):
            if subprocess.run(["ip", "netns", "exec", self.client_ns, "ping", "-c", "1", "-W", "1", self.SERVER_IP],
                              capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("the namespaces' link does not answer")

    def _certificates(self):
        d = self.dir
        self.ca_file = os.path.join(d, "ca.pem")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run(["openssl", "req", "-x509", *ec, "-keyout", os.path.join(d, "ca.key"), "-out", self.ca_file,
             "-days", "2", "-subj", "/CN=bench authority"])
        run(["openssl", "req", *ec, "-keyout", os.path.join(d, "server.key"), "-out", os.path.join(d, "server.csr"),
             "-subj", f"/CN={self.SERVER_IP}"])
        with open(os.path.join(d, "san.ext"), "w") as f:
            f.write(f"subjectAltName=IP:{self.SERVER_IP}\n")
        run(["openssl", "x509", "-req", "-in", os.path.join(d, "server.csr"), "-CA", self.ca_file,
             "-CAkey", os.path.join(d, "ca.key"), "-CAcreateserial", "-days", "2",
             "-extfile", os.path.join(d, "san.ext"), "-out", os.path.join(d, "server.pem")])

    def serve(self, name, root):
        link = os.path.join(self.root, name)
        if not os.path.islink(link):
            os.symlink(root, link)

    def _nginx(self):
        st = self.state
        with open(os.path.join(st, "nginx.conf"), "w") as f:
            f.write(f"""user root;
worker_processes 1;
pid {st}/nginx.pid;
error_log {st}/error.log;
events {{ worker_connections 1024; }}
http {{
  log_format conn '$connection $status $body_bytes_sent "$request" $request_time $msec';
  access_log {st}/access.log conn;
  client_body_temp_path {st}/tmp/body;
  proxy_temp_path {st}/tmp/proxy;
  fastcgi_temp_path {st}/tmp/fastcgi;
  uwsgi_temp_path {st}/tmp/uwsgi;
  scgi_temp_path {st}/tmp/scgi;
  types {{ text/plain txt lst; }}
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 65;
  keepalive_requests 100000;
  http2_max_concurrent_streams 128;
  server {{
    listen {self.SERVER_IP}:{self.HTTP_PORT};
    listen {self.SERVER_IP}:{self.HTTPS_PORT} ssl http2;
    ssl_certificate {self.dir}/server.pem;
    ssl_certificate_key {self.dir}/server.key;
    # What current servers offer (this nginx's default stops at TLS 1.2): TLS 1.3 saves a round
    # trip for each new connection.
    ssl_protocols TLSv1.2 TLSv1.3;
    root {self.root};
    location / {{ }}
  }}
}}
""")
        run(["ip", "netns", "exec", self.server_ns, "nginx", "-p", st, "-c", os.path.join(st, "nginx.conf"),
             "-e", os.path.join(st, "error.log")])
        self.pidfiles.insert(0, os.path.join(st, "nginx.pid"))

    def base(self, name, secure):
        if secure:
            return f"https://{self.SERVER_IP}:{self.HTTPS_PORT}/{name}/up/"
        return f"http://{self.SERVER_IP}:{self.HTTP_PORT}/{name}/up/"

    def client(self, host, game, secure, *extra, build=None):
        """One update_run (of `build`, this one's when None) in the client's namespace; its JSON,
        with the requests and connections nginx logged for it."""
        log = os.path.join(self.state, "access.log")
        open(log, "w").close()
        shutil.rmtree(game, ignore_errors=True)
        os.sync()
        cmd = ["ip", "netns", "exec", self.client_ns, os.path.join(build or BUILD, "bench", "update_run"),
               self.base(host, secure), game,
               *(["--ca-file=" + self.ca_file] if secure else []), *extra]
        result = json.loads(run(cmd).stdout.strip().splitlines()[-1])
        if result["state"] != 6:
            raise RuntimeError(f"update over the namespaces did not complete: {result}")
        time.sleep(0.3)  # nginx logs an answer once it is sent
        with open(log) as f:
            lines = [line.split() for line in f if line.strip()]
        result["requests"] = len(lines)
        result["connections"] = len({fields[0] for fields in lines})
        return result

    def curl(self, host, name, secure, target):
        """curl in the client's namespace fetching every download of `host` (served as /`name`/)
        eight at a time, as many as the client's downloads ahead: on HTTPS as streams of one
        HTTP/2 connection. The seconds of the fetch alone, what the link gives a good tool."""
        shutil.rmtree(target, ignore_errors=True)
        os.sync()
        tls = ["--http2", "--cacert", self.ca_file] if secure else ["--http1.1"]
        return host.curl_reference(target, base=self.base(name, secure), parallel=8,
                                   launcher=("ip", "netns", "exec", self.client_ns), curl_args=tls)[1]

    # The link's own figure comes from a transfer long enough that TCP's slow start is a small
    # part of it, whatever the bench's scale.
    PROBE_BYTES = 96 * MIB

    def curl_link(self, secure):
        """The link's own rate for one transfer: one curl on one connection fetching 96 MiB that
        do not compress; bytes per second."""
        probe = os.path.join(self.root, "link-probe.bin")
        if not os.path.exists(probe):
            with open(probe, "wb") as f:
                for piece in random_stream(self.PROBE_BYTES, 11):
                    f.write(piece)
        tls = ["--http2", "--cacert", self.ca_file] if secure else ["--http1.1"]
        server = self.base("", secure).split("//up/")[0]
        start = time.perf_counter()
        run(["ip", "netns", "exec", self.client_ns, "curl", "-s", "--fail", *tls, "-o", "/dev/null",
             f"{server}/link-probe.bin"])
        return self.PROBE_BYTES / (time.perf_counter() - start)

    def stop(self):
        # Only the processes this object started, by their pid files.
        for pidfile in self.pidfiles:
            try:
                with open(pidfile) as f:
                    os.kill(int(f.read().strip()), 15)
            except (OSError, ValueError):
                pass
        self.pidfiles = []
        time.sleep(0.2)
        for ns in self.made:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        self.made = []


class Proxy:
    """A distant host in front of a local one (scripts/delay_proxy.py)."""

    def __init__(self, host, delay_ms, rate_mbit, stats=None):
        """`host` is a Host or the base address of a local host."""
        base = host if isinstance(host, str) else host.base
        port = base.split(":")[2].split("/")[0]
        command = [sys.executable, os.path.join(ROOT, "scripts", "delay_proxy.py"), "--upstream", f"127.0.0.1:{port}",
                   "--delay-ms", str(delay_ms), "--rate-mbit", str(rate_mbit)]
        if stats:
            command += ["--stats", stats]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        self.base = base.replace(f":{port}/", f":{self.process.stdout.readline().strip()}/")

    def stop(self):
        self.process.kill()
        self.process.wait()


def random_stream(size, seed):
    """Bytes that do not compress, in pieces of 64 MiB."""
    rng = random.Random(seed)
    done = 0
    while done < size:
        n = min(64 * MIB, size - done)
        yield rng.randbytes(n)
        done += n


def text_data(size, seed):
    rng = random.Random(seed)
    words = [b"sword ", b"shield ", b"potion ", b"dragon\n", b"castle ", b"quest ", b"gold ", b"map "]
    chunk = b"".join(rng.choice(words) for _ in range(20000))
    return (chunk * (size // len(chunk) + 1))[:size]


def text_stream(size, seed):
    """text_data's bytes in pieces of at most 64 MiB, for files too large to hold at once."""
    piece = text_data(min(size, 64 * MIB), seed)
    done = 0
    while done < size:
        n = min(len(piece), size - done)
        yield piece[:n]
        done += n


def rows_table(rows):
    head = f"{'row':<16}{'client':>22}{'reference':>22}{'ratio':>10}  goal"
    print(head)
    print("-" * len(head))
    for name, client, reference, ratio, goal in rows:
        print(f"{name:<16}{client:>22}{reference:>22}{ratio:>10}  {goal}")


class Rows(list):
    """The table's rows; each is printed as soon as it is measured, so a long run shows progress."""

    def append(self, row):
        super().append(row)
        name, client, reference, ratio, goal = row
        print(f"  measured {name}: {client} against {reference} (ratio {ratio}, goal {goal})", flush=True)


def each_run(name, figures):
    """A row's figures run by run, printed as they come; the table shows their medians."""
    print(f"  runs of {name}: " + "; ".join(figures), flush=True)


def client_and_compare(host, game, k, client, compared, base=None):
    """Run k of this build's client, and of BENCH_COMPARE's, each into an empty `game`; which of
    the two goes first alternates from run to run, so that neither always follows the other.
    Each starts with nothing of the last run waiting to be written: a client that flushes its
    file system would otherwise write out what the run before it left in memory."""
    other = (None, ["--no-flush"]) if COMPARE == NO_FLUSH else (COMPARE, [])
    builds = [(None, [], client)] + ([(*other, compared)] if COMPARE else [])
    for build, extra, sink in builds[::-1] if k % 2 else builds:
        shutil.rmtree(game, ignore_errors=True)
        os.sync()
        sink(host.client(game, *extra, build=build, base=base))


def make_full(work):
    """The mixed release of about 1 GiB: a few large files, many medium, a thousand small."""
    large = int(240 * MIB * SCALE)
    files = [(f"big/large{i}.pak", (lambda i=i: text_data(large, i))) for i in range(3)]
    files += [(f"mid/m{i:03d}.dat", (lambda i=i: random.Random(i).randbytes(MIB // 2) + text_data(MIB // 2, i)))
              for i in range(int(300 * SCALE))]
    files += [(f"small/s{i:04d}.txt", text_data(8192, i)) for i in range(int(1000 * SCALE) or 10)]
    return Host(work, "full", files)


def make_release_change(work, pack_mib):
    """Two versions of a release as scripts/make-release-change makes them."""
    old, new = os.path.join(work, "change-v1"), os.path.join(work, "change-v2")
    run([os.path.join(ROOT, "scripts", "make-release-change"), old, new, "--pack-mib", str(pack_mib)])
    return old, new


def served_bytes(state):
    """Body bytes nginx sent, from its access log, which is then emptied."""
    log = os.path.join(state, "access.log")
    total = 0
    with open(log) as f:
        for line in f:
            fields = line.split('"')
            if len(fields) >= 3:
                total += int(fields[2].split()[1])
    open(log, "w").close()
    return total


def mkpatch_build(release, host, *extra):
    return timed([tool("tools", "mkpatch", "mkpatch"), "build", "--level", "6", *extra, release, host])


def delta_rows(bench):
    """The release change of scripts/make-release-change, published as two versions on one host;
    an installation of the first updated to the second with deltas and, as the reference, with
    full downloads only (the same host built with --delta-history 0), 40 ms away at 100 Mbit/s."""
    work, rows = bench.work, bench.rows
    pack_mib = max(6, int(60 * SCALE))
    old, new = make_release_change(work, pack_mib)
    build_with, build_without, hosts = [], [], {}
    for kind, history in (("deltas", "2"), ("full", "0")):
        root = os.path.join(work, f"delta-{kind}")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        host = os.path.join(root, "up")
        for k in range(RUNS):
            # Each build from the first version again, so that every one makes all the deltas.
            shutil.rmtree(host, ignore_errors=True)
            shutil.rmtree(os.path.join(root, ".up.delta-history"), ignore_errors=True)
            mkpatch_build(old, host, "--delta-history", history)
            seconds = mkpatch_build(new, host, "--delta-history", history)
            (build_with if kind == "deltas" else build_without).append(seconds)
        hosts[kind] = root
    c, r = median(build_with), median(build_without)
    rows.append(("delta build", f"{c:.2f} s", f"{r:.2f} s", f"{c / r:.2f}", "<= 3.00"))

    # The first version installed once from a host of its own, copied for every run.
    first = os.path.join(work, "delta-first")
    os.makedirs(first, exist_ok=True)
    mkpatch_build(old, os.path.join(first, "up"))
    state = os.path.join(work, "delta-first-nginx")
    port = nginx_host.start(first, state)
    installed = os.path.join(work, "delta-installed")
    shutil.rmtree(installed, ignore_errors=True)
    run([tool("bench", "update_run"), f"http://127.0.0.1:{port}/up/", installed])
    nginx_host.stop(state)

    figures = {}
    for kind, root in hosts.items():
        state = os.path.join(work, f"delta-{kind}-nginx")
        port = nginx_host.start(root, state)
        # 40 ms before every answer, 100 Mbit/s for all answers together.
        proxy = Proxy(f"http://127.0.0.1:{port}/up/", 40, 100)
        try:
            walls, sent = [], []
            for k in range(RUNS):
                game = os.path.join(work, "delta-game")
                shutil.rmtree(game, ignore_errors=True)
                shutil.copytree(installed, game, symlinks=True)
                served_bytes(state)
                walls.append(run_json([tool("bench", "update_run"), proxy.base, game])["wall"])
                sent.append(served_bytes(state))
            figures[kind] = (median(walls), median(sent))
        finally:
            proxy.stop()
            nginx_host.stop(state)
    (cw, cb), (rw, rb) = figures["deltas"], figures["full"]
    rows.append(("delta bytes", f"{cb / MIB:.2f} MiB", f"{rb / MIB:.2f} MiB", f"{cb / rb:.3f}", "<= 0.05"))
    rows.append(("delta 40 ms", f"{cw:.2f} s", f"{rw:.2f} s", f"{cw / rw:.2f}", "<= 0.20"))


def run_json(cmd, **kwargs):
    return json.loads(run(cmd, **kwargs).stdout.strip().splitlines()[-1])


def delta_apply_rows(bench):
    """One large pack (512 MiB at scale 1) rebuilt from its delta against inflating its full
    download, both with the client's own code, and the apply's anonymous memory."""
    work, rows = bench.work, bench.rows
    pack_mib = max(16, int(512 * SCALE))
    old, new = make_release_change(work, pack_mib)
    root = os.path.join(work, "apply")
    os.makedirs(root, exist_ok=True)
    host = os.path.join(root, "up")
    mkpatch_build(old, host)
    mkpatch_build(new, host)
    name = "data/maps.pak"
    size = os.path.getsize(os.path.join(new, name))
    deltas = [f for f in os.listdir(os.path.join(host, "data")) if f.startswith("maps.pak.") and f.endswith(".zd")]
    delta = os.path.join(host, "data", deltas[0])
    base = os.path.join(old, name)
    applied, inflated, memory = [], [], []
    for k in range(RUNS):
        out = os.path.join(work, "apply-out.bin")
        figures = run_json([tool("bench", "delta_apply_run"), "delta", base, delta, str(size), out])
        applied.append(figures["wall"])
        memory.append(figures["anon_kib"] / 1024)
        os.unlink(out)
        download = os.path.join(work, "apply-download.mz")
        shutil.copyfile(os.path.join(host, name + ".mz"), download)
        # The install takes names relative to the game folder.
        inflated.append(run_json([tool("bench", "delta_apply_run"), "full", download, str(size), os.path.basename(out)],
                                 cwd=work)["wall"])
        os.unlink(out)
    c, r = median(applied), median(inflated)
    rows.append((f"delta apply {pack_mib}M", f"{c:.2f} s", f"{r:.2f} s", f"{c / r:.2f}", "<= 1.50"))
    rows.append(("delta apply heap", f"{median(memory):.1f} MiB", "-", "-", "<= 256 MiB"))


class Bench:
    """What the rows share: the work folder, the table, the releases that several rows measure
    (made by the first row that wants one) and the hosts and proxies to stop at the end."""

    def __init__(self, work):
        self.work = work
        self.rows = Rows()
        # Rows measured in their turn but printed at the end of the table.
        self.last_rows = []
        self.hosts = []
        self.proxies = []
        self._full = None
        self._small = None
        self._single = None
        self.netns = None

    def host(self, name, files):
        host = Host(self.work, name, files)
        self.hosts.append(host)
        return host

    def proxy(self, host, delay_ms, rate_mbit, stats=None):
        proxy = Proxy(host, delay_ms, rate_mbit, stats)
        self.proxies.append(proxy)
        return proxy

    def full(self):
        if self._full is None:
            self._full = make_full(self.work)
            self.hosts.append(self._full)
        return self._full

    def small(self):
        if self._small is None:
            self._small = self.host("small", [
                (f"f/{i:05d}.txt", random.Random(i).randbytes(random.Random(i).randint(1024, 4096)))
                for i in range(SMALL_COUNT)])
        return self._small

    def single(self):
        if self._single is None:
            size = int(512 * MIB * SCALE)
            self._single = self.host("single", [("single.bin", lambda: random_stream(size, 3))])
        return self._single

    def stop(self):
        if self.netns is not None:
            self.netns.stop()
        for proxy in self.proxies:
            proxy.stop()
        for host in self.hosts:
            host.stop()


def install_rows(bench):
    """install: InstallFile against the bare zlib loop, through Google Benchmark."""
    rows = bench.rows
    size = max(8, int(512 * SCALE))
    out = run([tool("bench", "install_bench"), f"--size-mib={size}", f"--benchmark_repetitions={RUNS}",
               "--benchmark_report_aggregates_only=true", "--benchmark_format=json"]).stdout
    # With one repetition Google Benchmark reports the run itself and no aggregates.
    medians = {b["run_name"].replace("/real_time", ""): b["bytes_per_second"] / MIB
               for b in json.loads(out)["benchmarks"]
               if b.get("aggregate_name") == "median" or RUNS == 1}
    for kind in ("compressible", "incompressible"):
        c, r = medians[f"install/{kind}"], medians[f"reference/{kind}"]
        rows.append((f"install {kind[:6]}", f"{c:.0f} MB/s", f"{r:.0f} MB/s", f"{c / r:.2f}", ">= 0.90"))
        # The install's data is on disk before it returns (outside a run's worker, where a
        # thread of its own waits for that); the same wait added to the loop.
        d = medians[f"durable-reference/{kind}"]
        rows.append((f"install/synced {kind[:6]}", f"{c:.0f} MB/s", f"{d:.0f} MB/s +sync", f"{c / d:.2f}", "-"))
    for kind in ("compressible", "incompressible"):
        # The install that checks the SHA-256 against the bare loop that also hashes,
        # and against the install that checks nothing.
        v = medians[f"verified/{kind}"]
        h, u = medians[f"hashing-reference/{kind}"], medians[f"install/{kind}"]
        rows.append((f"verified {kind[:6]}", f"{v:.0f} MB/s", f"{h:.0f} MB/s +sha", f"{v / h:.2f}", ">= 0.90"))
        rows.append((f"verified/plain {kind[:6]}", f"{v:.0f} MB/s", f"{u:.0f} MB/s", f"{v / u:.2f}", ">= 0.75"))


def full_rows(bench):
    """full update: an empty installation brought to a mixed release."""
    full = bench.full()
    client, reference, compared = [], [], []
    for k in range(RUNS):
        game = os.path.join(bench.work, "full-game")
        client_and_compare(full, game, k, lambda r: client.append(r["wall"]),
                           lambda r: compared.append(r["wall"]))
        target = os.path.join(bench.work, "full-ref")
        shutil.rmtree(target, ignore_errors=True)
        os.sync()
        reference.append(full.curl_reference(target)[0])
    c, r = median(client), median(reference)
    bench.rows.append(("full update", f"{c:.2f} s", f"{r:.2f} s", f"{c / r:.2f}", "<= 1.10"))
    if COMPARE:
        o = median(compared)
        bench.rows.append(("full vs compare", f"{c:.2f} s", f"{o:.2f} s", f"{c / o:.2f}", "-"))


def window_row(bench):
    """with the window: the same update with the progress dialog, against it headless; its row
    comes last in the table."""
    full = bench.full()
    windowed, headless = [], []
    for k in range(RUNS):
        for sink, command in ((windowed, [tool("bench", "update_window_run")]),
                              (headless, [tool("bench", "update_run")])):
            game = os.path.join(bench.work, "window-game")
            shutil.rmtree(game, ignore_errors=True)
            if sink is windowed:
                command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command
            out = run(command + [full.base, game]).stdout
            sink.append(json.loads(out.strip().splitlines()[-1])["wall"])
    c, r = median(windowed), median(headless)
    bench.last_rows.append(("with the window", f"{c:.2f} s", f"{r:.2f} s", f"{c / r:.2f}", "<= 1.20"))


def small_rows(bench):
    """small files: files per second against curl with connection reuse."""
    small = bench.small()
    client, reference, compared = [], [], []
    for k in range(RUNS):
        game = os.path.join(bench.work, "small-game")
        client_and_compare(small, game, k, lambda r: client.append(SMALL_COUNT / r["wall"]),
                           lambda r: compared.append(SMALL_COUNT / r["wall"]))
        target = os.path.join(bench.work, "small-ref")
        shutil.rmtree(target, ignore_errors=True)
        os.sync()
        reference.append(SMALL_COUNT / small.curl_reference(target)[1])
    c, r = median(client), median(reference)
    bench.rows.append(("small files", f"{c:.0f} files/s", f"{r:.0f} files/s", f"{c / r:.2f}", ">= 1.00"))
    if COMPARE:
        o = median(compared)
        bench.rows.append(("small vs compare", f"{c:.0f} files/s", f"{o:.0f} files/s", f"{c / o:.2f}", "-"))


def check_row(bench):
    """check: every entry current."""
    check_count = max(1000, int(20000 * SCALE))
    check = bench.host("check", [(f"c/{i // 1000:02d}/{i:05d}.txt", b"x" * (i % 7))
                                 for i in range(check_count)])
    game = os.path.join(bench.work, "check-game")
    check.client(game)
    paths = os.path.join(bench.work, "check.paths")
    with open(paths, "w") as f:
        for _, name in check.entries:
            f.write(os.path.join(game, name) + "\n")
    client = [check.client(game)["wall"] for _ in range(RUNS)]
    reference = [timed([tool("bench", "stat_paths"), paths]) for _ in range(RUNS)]
    c, r = median(client), median(reference)
    bench.rows.append(("check", f"{c:.3f} s", f"{r:.3f} s", f"{c / r:.2f}", "<= 2.00"))


def memory_row(bench):
    """memory: peak resident memory for one huge file and one small one."""
    huge = bench.host("huge", [("huge.bin", lambda: text_stream(int(2048 * MIB * SCALE), 7))])
    tiny = bench.host("tiny", [("tiny.bin", lambda: text_data(2 * MIB, 7))])
    big_rss, small_rss = [], []
    for k in range(RUNS):
        for host, sink in ((huge, big_rss), (tiny, small_rss)):
            game = os.path.join(bench.work, "mem-game")
            shutil.rmtree(game, ignore_errors=True)
            sink.append(host.client(game)["maxrss_kib"] / 1024)
    c, r = median(big_rss), median(small_rss)
    bench.rows.append(("memory", f"{c:.1f} MiB", f"{r:.1f} MiB", f"{c - r:+.1f} MiB", "within 4 MiB"))


def waiting_rows(bench):
    """waiting: 41 retry pauses (each 1 s here) and a held cancel, in parallel runs: processor
    time does not depend on what runs beside it."""
    waits = bench.host("waits", [("present.txt", b"x")])
    with open(os.path.join(waits.root, "up", "Update.lst"), "ab") as f:
        f.write(b"10 10 1487295111 1 missing.bin\n")

    def retry_run(k):
        game = os.path.join(bench.work, f"wait-game{k}")
        return waits.client(game, "--pause-scale=5")

    def hold_run(k):
        game = os.path.join(bench.work, f"hold-game{k}")
        return waits.client(game, "--hold-cancel-ms=10000", "--pause-scale=5")
    with ThreadPoolExecutor(max_workers=2 * RUNS) as pool:
        retries = list(pool.map(retry_run, range(RUNS)))
        holds = list(pool.map(hold_run, range(RUNS)))
    retry_pct = median([r["cpu"] / r["wall"] * 100 for r in retries])
    hold_pct = median([(h["cpu"] - r["cpu"]) / 10 * 100 for h, r in zip(holds, retries)])
    bench.rows.append(("waiting retries", f"{retry_pct:.3f} % core", "idle: 0 % core", "-", "< 1 %"))
    bench.rows.append(("waiting cancel", f"{max(hold_pct, 0):.3f} % core", "idle: 0 % core", "-", "< 1 %"))


def verify_rows(bench):
    """--verify: every file of the 1 GiB release current and hashed, against sha256sum of the
    same files; both read from the page cache, warmed by the update before."""
    full = bench.full()
    game = os.path.join(bench.work, "verify-game")
    shutil.rmtree(game, ignore_errors=True)
    full.client(game)
    files = [os.path.join(game, name) for _, name in full.entries]
    client, reference, openssl = [], [], []
    for k in range(RUNS):
        result = full.client(game, "--verify")
        if result["entries"] != len(full.entries):
            raise RuntimeError(f"--verify dealt with {result['entries']} entries")
        client.append(result["wall"])
        reference.append(timed(["sha256sum", "--", *files]))
        # sha256sum here has no use of the CPU's SHA instructions; OpenSSL's one process
        # does, which shows what the second core adds.
        openssl.append(timed(["openssl", "dgst", "-sha256", *files]))
    c, r, o = median(client), median(reference), median(openssl)
    bench.rows.append(("verify", f"{c:.2f} s", f"{r:.2f} s sha256sum", f"{r / c:.2f}", ">= 1.00"))
    bench.rows.append(("verify/openssl", f"{c:.2f} s", f"{o:.2f} s openssl", f"{o / c:.2f}", "(for scale)"))


def small40_rows(bench):
    """small files 40 ms away: against curl with eight transfers at once, and against the client
    without downloads ahead (one run: it is the slow one)."""
    small = bench.small()
    proxy = bench.proxy(small, 40, 100)
    client, reference, compared = [], [], []
    for k in range(RUNS):
        game = os.path.join(bench.work, "small40-game")
        client_and_compare(small, game, k, lambda r: client.append(SMALL_COUNT / r["wall"]),
                           lambda r: compared.append(SMALL_COUNT / r["wall"]), base=proxy.base)
        target = os.path.join(bench.work, "small40-ref")
        shutil.rmtree(target, ignore_errors=True)
        reference.append(SMALL_COUNT / small.curl_reference(target, base=proxy.base, parallel=8)[1])
    game = os.path.join(bench.work, "small40-game")
    shutil.rmtree(game, ignore_errors=True)
    plain = SMALL_COUNT / small.client(game, "--ahead=0", base=proxy.base)["wall"]
    c, r = median(client), median(reference)
    bench.rows.append(("small 40 ms", f"{c:.0f} files/s", f"{r:.0f} files/s", f"{c / r:.2f}", ">= 1.00 (curl x8)"))
    bench.rows.append(("small 40 ms", f"{c:.0f} files/s", f"{plain:.0f} files/s", f"{c / plain:.2f}", ">= 5.00 (no ahead)"))
    if COMPARE:
        o = median(compared)
        bench.rows.append(("small 40 ms vs compare", f"{c:.0f} files/s", f"{o:.0f} files/s", f"{c / o:.2f}", "-"))


def full40_row(bench):
    """the mixed release 40 ms away: its download bytes per second against the line's rate."""
    full = bench.full()
    proxy = bench.proxy(full, 40, 100)
    link = 100e6 / 8
    rates = []
    for k in range(RUNS):
        game = os.path.join(bench.work, "full40-game")
        shutil.rmtree(game, ignore_errors=True)
        rates.append(full.download_bytes() / full.client(game, base=proxy.base)["wall"])
    c = median(rates)
    bench.rows.append(("full 40 ms", f"{c / 1e6:.2f} MB/s", f"{link / 1e6:.2f} MB/s", f"{c / link:.2f}", ">= 0.90"))


def resume_row(bench):
    """resume: the client killed when half of a large download is in Temp/, then run again; the
    bytes nginx sent the second time against the file's size."""
    single = bench.single()
    size = single.download_bytes()
    fetched = []
    for k in range(RUNS):
        game = os.path.join(bench.work, "resume-game")
        shutil.rmtree(game, ignore_errors=True)
        os.makedirs(os.path.join(game, "Temp"))
        first = subprocess.Popen([tool("bench", "update_run"), single.base, game], stdout=subprocess.DEVNULL)
        temp = os.path.join(game, "Temp")
        while first.poll() is None:
            parts = [os.path.getsize(os.path.join(temp, n)) for n in os.listdir(temp) if not n.endswith(".resume")]
            if parts and max(parts) >= size // 2:
                first.kill()
                break
            time.sleep(0.005)
        first.wait()
        time.sleep(0.5)  # nginx logs the broken-off answer once it sees the close
        before = single.served_bytes()
        result = single.client(game)
        if result["state"] != 6 or os.path.getsize(os.path.join(game, "single.bin")) != size:
            raise RuntimeError(f"resume run did not complete: {result}")
        fetched.append(single.served_bytes() - before)
    c = median(fetched)
    bench.rows.append(("resume at 50 %", f"{c / MIB:.1f} MiB", f"{size / MIB:.1f} MiB", f"{c / size:.3f}",
                       f"<= {(size / 2 + MIB) / size:.3f}"))


def maxrate_row(bench):
    """the cap: --max-rate=20M on a large download, its rate measured at a proxy that adds
    nothing."""
    single = bench.single()
    stats = os.path.join(bench.work, "maxrate.json")
    proxy = bench.proxy(single, 0, 0, stats)
    rates = []
    for k in range(RUNS):
        game = os.path.join(bench.work, "maxrate-game")
        shutil.rmtree(game, ignore_errors=True)
        if os.path.exists(stats):
            os.remove(stats)
        single.client(game, "--max-rate=20M", base=proxy.base)
        # The proxy writes its figures when the client's connections have closed.
        figures = {"bytes": 0}
        for _ in range(500):
            if os.path.exists(stats):
                with open(stats) as f:
                    figures = json.load(f)
                if figures["bytes"] >= single.download_bytes():
                    break
            time.sleep(0.01)
        rates.append(figures["bytes"] / (figures["last"] - figures["first"]))
    c = median(rates)
    bench.rows.append(("max-rate 20M", f"{c / 1e6:.2f} MB/s", "20.00 MB/s", f"{c / 20e6:.3f}", "0.95 to 1.05"))


# The namespaces' link: 40 ms round trip, 100 Mbit/s.
NS_ROUND_TRIP_MS = 40
NS_RATE = 100e6 / 8


def namespaces(bench, name, host):
    """The namespaces, made for the first row that wants them, serving `host` as /`name`/."""
    if bench.netns is None:
        bench.netns = Namespaces(bench.work, NS_ROUND_TRIP_MS, int(NS_RATE))
    bench.netns.serve(name, host.root)
    return bench.netns


def small40ns_rows(bench):
    """small files over a real 40 ms link against its limit (bytes / rate + one round trip), on
    plain HTTP/1.1 and on HTTPS with HTTP/2; requests and connections from nginx's log."""
    small = bench.small()
    ns = namespaces(bench, "small", small)
    limit = small.download_bytes() / NS_RATE + NS_ROUND_TRIP_MS / 1000
    results = {False: [], True: []}
    compared = []
    game = os.path.join(bench.work, "small40ns-game")
    for k in range(RUNS):
        # Side by side: the two protocols alternate which goes first. A build to compare with runs
        # on plain HTTP only: it may not take the test authority.
        for secure in ((False, True) if k % 2 == 0 else (True, False)):
            results[secure].append(ns.client("small", game, secure))
        if COMPARE and COMPARE != NO_FLUSH:
            compared.append(ns.client("small", game, False, build=COMPARE))
    for secure, name, goal in ((True, "small 40ns h2", "<= 2.00"), (False, "small 40ns h1", "<= 2.50")):
        each_run(name, [f"{r['wall']:.2f} s {r['requests']} req {r['connections']} conn" for r in results[secure]])
        c = median([r["wall"] for r in results[secure]])
        bench.rows.append((name, f"{c:.2f} s", f"{limit:.2f} s limit", f"{c / limit:.2f}", goal))
    for secure, name in ((True, "requests h2"), (False, "requests h1")):
        req = median([r["requests"] for r in results[secure]])
        conn = median([r["connections"] for r in results[secure]])
        bench.rows.append((name, f"{req:.0f} req {conn:.0f} conn", f"{SMALL_COUNT} files", f"{req / SMALL_COUNT:.3f}",
                           "<= 50 req"))
    if compared:
        o = median([r["wall"] for r in compared])
        conn = median([r["connections"] for r in compared])
        bench.rows.append(("small 40ns cmp", f"{o:.2f} s {conn:.0f} conn", f"{limit:.2f} s limit", f"{o / limit:.2f}", "-"))


def full40ns_rows(bench):
    """the mixed release over a real 40 ms link: its download bytes per second against the link's
    rate, on plain HTTP/1.1 and on HTTPS with HTTP/2; against what the link carries for one curl
    on one connection (its frames' headers take some 5 % of the nominal rate, so no payload
    reaches 95 % of it); and against curl fetching every download of the release over the same
    link, eight at a time (on HTTPS as HTTP/2 streams)."""
    full = bench.full()
    ns = namespaces(bench, "full", full)
    rates = {False: [], True: []}
    curls = {False: [], True: []}
    links = {False: [], True: []}
    compared = []
    game = os.path.join(bench.work, "full40ns-game")
    target = os.path.join(bench.work, "full40ns-curl")
    size = full.download_bytes()
    for k in range(RUNS):
        for secure in ((False, True) if k % 2 == 0 else (True, False)):
            rates[secure].append(size / ns.client("full", game, secure)["wall"])
            curls[secure].append(size / ns.curl(full, "full", secure, target))
            links[secure].append(ns.curl_link(secure))
        if COMPARE and COMPARE != NO_FLUSH:
            compared.append(size / ns.client("full", game, False, build=COMPARE)["wall"])
    shutil.rmtree(target, ignore_errors=True)
    for secure, name in ((False, "full 40ns h1"), (True, "full 40ns h2")):
        each_run(name, [f"{c / 1e6:.2f} MB/s, curl 1 {l / 1e6:.2f}, curl x8 {r / 1e6:.2f}"
                        for c, l, r in zip(rates[secure], links[secure], curls[secure])])
        c, r, l = median(rates[secure]), median(curls[secure]), median(links[secure])
        bench.rows.append((name, f"{c / 1e6:.2f} MB/s", f"{NS_RATE / 1e6:.2f} MB/s", f"{c / NS_RATE:.3f}", ">= 0.95"))
        bench.rows.append((name + " link", f"{c / 1e6:.2f} MB/s", f"{l / 1e6:.2f} MB/s curl 1", f"{c / l:.3f}",
                           ">= 0.95 (the bound)"))
        bench.rows.append((name + " curl", f"{c / 1e6:.2f} MB/s", f"{r / 1e6:.2f} MB/s curl x8", f"{c / r:.3f}", "-"))
    if compared:
        o = median(compared)
        bench.rows.append(("full 40ns cmp", f"{o / 1e6:.2f} MB/s", f"{NS_RATE / 1e6:.2f} MB/s", f"{o / NS_RATE:.3f}", "-"))


MIRRORED_COUNT = max(50, int(200 * SCALE))


def dead_chosen_rows(bench):
    """small files over the 40 ms link from a chosen update server whose downloads are all gone
    (it serves the manifest, and 404 for every object), with a live mirror in the list, against
    the same run from a live chosen server; HTTP/2 and HTTP/1.1 side by side."""
    host = bench.host("mirrored", [
        (f"m/{i:04d}.txt", random.Random(-i).randbytes(random.Random(-i).randint(1024, 4096)))
        for i in range(MIRRORED_COUNT)])
    dead = os.path.join(bench.work, "mirrored-dead", "up")
    os.makedirs(dead, exist_ok=True)
    shutil.copy2(os.path.join(host.root, "up", "Update.lst"), dead)
    ns = namespaces(bench, "mirrored", host)
    ns.serve("mirrored-dead", os.path.dirname(dead))
    game = os.path.join(bench.work, "mirrored-game")
    walls = {(secure, chosen): [] for secure in (True, False) for chosen in ("live", "dead")}
    for k in range(RUNS):
        for secure in ((True, False) if k % 2 == 0 else (False, True)):
            for chosen in (("live", "dead") if k % 2 == 0 else ("dead", "live")):
                if chosen == "live":
                    result = ns.client("mirrored", game, secure)
                else:
                    result = ns.client("mirrored-dead", game, secure, "--mirror=" + ns.base("mirrored", secure))
                walls[(secure, chosen)].append(result["wall"])
    for secure, name in ((True, "dead chosen h2"), (False, "dead chosen h1")):
        d, l = median(walls[(secure, "dead")]), median(walls[(secure, "live")])
        bench.rows.append((name, f"{d:.2f} s", f"{l:.2f} s live", f"{d / l:.2f}", "<= 1.20"))


PATCH_DAY_CLIENTS = 50


def tree_digests(folder):
    """Every file of `folder` by its path below it, with its SHA-256."""
    import hashlib
    digests = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                digests[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return digests


def start_cache(state, origin_port):
    """A caching nginx in front of the origin, as a CDN's edge: downloads are kept for an hour,
    and concurrent misses for one URL wait for the first (proxy_cache_lock). Returns its port."""
    os.makedirs(os.path.join(state, "tmp"), exist_ok=True)
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    conf = os.path.join(state, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""{"user root;" if os.geteuid() == 0 else ""}
worker_processes 2;
pid {state}/nginx.pid;
error_log {state}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log {state}/access.log;
  client_body_temp_path {state}/tmp/body;
  proxy_temp_path {state}/tmp/proxy;
  fastcgi_temp_path {state}/tmp/fastcgi;
  uwsgi_temp_path {state}/tmp/uwsgi;
  scgi_temp_path {state}/tmp/scgi;
  proxy_cache_path {state}/cache levels=1:2 keys_zone=edge:10m max_size=4g inactive=1h;
  server {{
    listen 127.0.0.1:{port};
    location / {{
      proxy_pass http://127.0.0.1:{origin_port};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_cache edge;
      proxy_cache_key $uri;
      proxy_cache_valid 200 1h;
      proxy_cache_lock on;
      proxy_cache_lock_timeout 120s;
    }}
  }}
}}
""")
    run(["nginx", "-p", state, "-c", conf, "-e", os.path.join(state, "error.log")])
    return port


def patchday_row(bench):
    """patch day: 50 clients at once update from release 1 to 2 through one caching nginx in
    front of the origin; the bytes the origin served against one client's update, and every
    client's files checked against the release."""
    work = os.path.join(bench.work, "patchday")
    old, new = make_release_change(work, max(6, int(20 * SCALE)))
    root = os.path.join(work, "origin")
    host = os.path.join(root, "up")
    mkpatch_build(old, host)
    mkpatch_build(new, host)
    origin_state = os.path.join(work, "origin-nginx")
    origin = nginx_host.start(root, origin_state)
    cache_state = os.path.join(work, "cache-nginx")
    expected = tree_digests(new)
    try:
        def one(game, base):
            shutil.copytree(old, game, symlinks=True)
            start = time.perf_counter()
            out = run([tool("bench", "update_run"), base, game]).stdout
            wall = time.perf_counter() - start
            result = json.loads(out.strip().splitlines()[-1])
            got = tree_digests(game)
            wrong = [name for name, digest in expected.items() if got.get(name) != digest]
            if result["state"] != 6 or wrong:
                raise RuntimeError(f"patch-day client {game} is not release 2: {result}, {wrong[:3]}")
            return wall
        served_bytes(origin_state)
        alone = one(os.path.join(work, "alone"), f"http://127.0.0.1:{origin}/up/")
        release = served_bytes(origin_state)
        ratios, medians = [], []
        for k in range(RUNS):
            shutil.rmtree(os.path.join(cache_state, "cache"), ignore_errors=True)
            cache = start_cache(cache_state, origin)
            try:
                games = [os.path.join(work, f"client{k}-{i}") for i in range(PATCH_DAY_CLIENTS)]
                with ThreadPoolExecutor(PATCH_DAY_CLIENTS) as pool:
                    walls = list(pool.map(lambda g: one(g, f"http://127.0.0.1:{cache}/up/"), games))
            finally:
                run(["nginx", "-p", cache_state, "-c", os.path.join(cache_state, "nginx.conf"), "-s", "stop"])
            ratios.append(served_bytes(origin_state) / release)
            medians.append(median(walls))
            each_run("patch day", [f"run {k + 1}: origin {ratios[-1]:.3f} x the release, median {medians[-1]:.2f} s, "
                                   f"slowest {max(walls):.2f} s"])
            for g in games:
                shutil.rmtree(g, ignore_errors=True)
        bench.rows.append((f"patch day x{PATCH_DAY_CLIENTS}", f"{median(ratios) * release / MIB:.1f} MiB origin",
                           f"{release / MIB:.1f} MiB release", f"{median(ratios):.3f}", "<= 1.10"))
        bench.rows.append(("patch day time", f"{median(medians):.2f} s median", f"{alone:.2f} s alone",
                           f"{median(medians) / alone:.2f}", "-"))
    finally:
        nginx_host.stop(origin_state)


# The rows in the order they are measured: a BENCH_ROWS name, the function that measures it.
ROW_FUNCTIONS = {
    "install": install_rows,
    "full": full_rows,
    "window": window_row,
    "small": small_rows,
    "check": check_row,
    "memory": memory_row,
    "waiting": waiting_rows,
    "delta": delta_rows,
    "delta-apply": delta_apply_rows,
    "verify": verify_rows,
    "small40": small40_rows,
    "full40": full40_row,
    "small40ns": small40ns_rows,
    "full40ns": full40ns_rows,
    "patchday": patchday_row,
    "deadchosen": dead_chosen_rows,
    "resume": resume_row,
    "maxrate": maxrate_row,
}


def main():
    work = tempfile.mkdtemp(prefix="patch-bench-")
    bench = Bench(work)
    try:
        for name, measure in ROW_FUNCTIONS.items():
            if want(name):
                measure(bench)
        for row in bench.last_rows:
            bench.rows.append(row)
    finally:
        bench.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"\nmedians of {RUNS} runs, scale {SCALE}")
    rows_table(bench.rows)


if __name__ == "__main__":
    main()
