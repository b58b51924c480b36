#!/usr/bin/python3
"""Files per second of python3 -m wp4.dask (local clusters of 1, 2 and 4
worker processes) against wp4 text -r -j 1, 2, 4 on the same tree of small
documents, and what one task costs the cluster.

    bench/dask_bench.py [--build build/bench] [--count 10000] [--batch 64] [--reps 3]

Uses the bench preset's build (cmake --preset bench && cmake --build
--preset bench, or bench/run.sh): BUILD/cli/wp4, BUILD/bench/wp4_gendoc and
the module in BUILD/python. The tree is wp4_gendoc batch COUNT 8K, 100 to a
directory, under BUILD/docs. Every figure is the best of --reps runs (the
output tree removed before each, outside the time); cluster start-up is measured apart.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def best(reps, fn, setup=lambda: None):
    times = []
    for _ in range(reps):
        setup()
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def noop(x):
    return x


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()
    wp4_cli = os.path.join(args.build, "cli", "wp4")
    gendoc = os.path.join(args.build, "bench", "wp4_gendoc")
    sys.path.insert(0, os.path.join(args.build, "python"))
    os.environ["PYTHONPATH"] = os.path.join(args.build, "python") + os.pathsep + os.environ.get("PYTHONPATH", "")
    import logging

    from distributed import Client, LocalCluster

    import wp4.dask

    tree = os.path.join(args.build, "docs", f"dask-tree-{args.count}")
    if not os.path.isdir(tree):
        os.makedirs(tree)
        subprocess.run([gendoc, "batch", str(args.count), "8K", tree, "100"], check=True)
    out = os.path.join(args.build, "dask-out")
    files = len(wp4.dask.walk(tree, out))

    def fresh():
        shutil.rmtree(out, ignore_errors=True)

    print(f"wp4.dask benchmark: {files} documents of 8 KB, 100 to a directory; {os.cpu_count()} cores (nproc), "
          f"load average {open('/proc/loadavg').read().split()[0]}; best of {args.reps}")
    print(f"{'run':<44}{'seconds':>10}{'files/s':>10}")
    for n in (1, 2, 4):
        def command():
            subprocess.run([wp4_cli, "text", "-r", tree, "-o", out, "-j", str(n), "--no-progress"], check=True,
                           stderr=subprocess.DEVNULL)
        s = best(args.reps, command, fresh)
        print(f"{f'wp4 text -r -j {n}':<44}{s:>10.3f}{files / s:>10.0f}")
    for n in (1, 2, 4):
        t = time.perf_counter()
        cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
        client.run(lambda: __import__("wp4"))  # the module loaded in every worker
        startup = time.perf_counter() - t

        def dask_run():
            counts = wp4.dask.run(client, tree, out, "text", batch=args.batch)
            assert counts.get("converted", 0) + counts.get("warnings", 0) == files, counts

        s = best(args.reps, dask_run, fresh)
        print(f"{f'wp4.dask --local {n} --batch {args.batch}':<44}{s:>10.3f}{files / s:>10.0f}")
        print(f"{'  cluster start-up':<44}{startup:>10.3f}")
        if n == 2:
            # What one task costs: many no-op tasks, and the tree in tasks
            # of one file.
            tasks = 2000
            s_noop = best(args.reps, lambda: client.gather(client.map(noop, range(tasks), pure=False)))
            print(f"{f'  {tasks} no-op tasks, ms per task':<44}{s_noop:>10.3f}{1000 * s_noop / tasks:>10.3f}")
            s_one = best(1, lambda: wp4.dask.run(client, tree, out, "text", batch=1), fresh)
            print(f"{'wp4.dask --local 2 --batch 1':<44}{s_one:>10.3f}{files / s_one:>10.0f}")
            print(f"{'  ms per task over --batch ' + str(args.batch):<44}{'':>10}"
                  f"{1000 * (s_one - s) / (files - files / args.batch):>10.3f}")
        client.close()
        cluster.close()
    fresh()


if __name__ == "__main__":
    main()
