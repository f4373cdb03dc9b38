"""Times a cold MCP server process: start, initialize, tools/list, end of input, exit.

usage: cold_start.py RUNS -- command args...   prints the median wall-clock seconds.
"""
import json
import statistics
import subprocess
import sys
import time

LIMIT = 60  # seconds one run may take


def one(cmd):
    messages = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
    ]
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdin.write((json.dumps(messages[0]) + "\n").encode())
    p.stdin.flush()
    first = p.stdout.readline()
    for m in messages[1:]:
        p.stdin.write((json.dumps(m) + "\n").encode())
    p.stdin.flush()
    second = p.stdout.readline()
    p.stdin.close()
    p.wait(timeout=LIMIT)
    elapsed = time.perf_counter() - start
    assert json.loads(first)["id"] == 1 and "tools" in json.loads(second)["result"], (first, second)
    return elapsed


def main():
    runs = int(sys.argv[1])
    cmd = sys.argv[sys.argv.index("--") + 1:]
    print(f"{statistics.median(one(cmd) for _ in range(runs)):.4f}")


if __name__ == "__main__":
    main()
