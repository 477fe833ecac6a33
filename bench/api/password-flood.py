#!/usr/bin/env python3
"""Floods kurzo-share with wrong passwords against one link and one account
from 64 client addresses (X-Forwarded-For; the service runs with
--trust-forwarded-for), and meanwhile times the right password of another
link and of another account, each from an address of its own.

  password-flood.py HOST:PORT TOKEN_FILE SECONDS

Accounts "flooded" and "spared" must exist with the password PASSWORD below.
Prints the right passwords' answer times (median and worst) with their
statuses alone (2 s, before the flood: what one check costs on this machine
now) and during the flood, and the flood's answers by status. The flood runs
in wrk (bench/wrk/password-flood.lua, 64 connections), a process of its
own, so that the timing waits on the service only.
"""
import collections
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

PASSWORD = "bench-password-1"
ADDRESSES = 64
FLOOD_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wrk", "password-flood.lua")


def connect(addr):
    host, port = addr.rsplit(":", 1)
    return http.client.HTTPConnection(host, int(port), timeout=30)


def make_link(addr, token, alias):
    conn = connect(addr)
    body = json.dumps({"url": f"https://flood.example/{alias}", "alias": alias, "password": PASSWORD})
    conn.request("POST", "/api/v1/links", body, {"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
    reply = conn.getresponse()
    reply.read()
    if reply.status not in (200, 201):
        raise SystemExit(f"could not make link {alias}: {reply.status}")


def login_form(addr):
    conn = connect(addr)
    conn.request("GET", "/login")
    reply = conn.getresponse()
    page = reply.read().decode()
    cookie = re.search(r"kurzo_form=([^;]+)", reply.getheader("Set-Cookie") or "").group(1)
    token = re.search(r'name="csrf" value="([0-9a-f]+)"', page).group(1)
    return cookie, token


def post(conn, path, body, forwarded, cookie=None):
    headers = {"Content-Type": "application/x-www-form-urlencoded", "X-Forwarded-For": forwarded}
    if cookie:
        headers["Cookie"] = f"kurzo_form={cookie}"
    conn.request("POST", path, body, headers)
    reply = conn.getresponse()
    reply.read()
    return reply.status


def time_right(addr, csrf, cookie, until, tag):
    """Right passwords of the spared link and account, one after another, each timed."""
    times = {"unlock": [], "sign-in": [], "healthz": []}
    statuses = {"unlock": collections.Counter(), "sign-in": collections.Counter(), "healthz": collections.Counter()}
    right = urllib.parse.urlencode({"password": PASSWORD})
    k = 0
    while time.time() < until:
        k += 1
        forwarded = f"10.{88 + tag}.{k // 256}.{k % 256}"
        for kind, path, body, jar in (("unlock", "/unlock/sparedlink", right, None),
                                      ("sign-in", "/login", f"csrf={csrf}&name=spared&{right}", cookie)):
            conn = connect(addr)
            start = time.monotonic()
            status = post(conn, path, body, forwarded, jar)
            times[kind].append(time.monotonic() - start)
            statuses[kind][status] += 1
            conn.close()
        # No password at all: what the flood costs every request, the password work aside.
        conn = connect(addr)
        start = time.monotonic()
        conn.request("GET", "/healthz")
        reply = conn.getresponse()
        reply.read()
        times["healthz"].append(time.monotonic() - start)
        statuses["healthz"][reply.status] += 1
        conn.close()
        time.sleep(0.1)
    return times, statuses


def report(what, times, statuses):
    names = {"unlock": "unlock of the other link, right password", "sign-in": "sign-in of the other account, right password",
             "healthz": "GET /healthz, no password"}
    for kind in ("unlock", "sign-in", "healthz"):
        got = times[kind]
        print(f"{what}: {names[kind]}: "
              f"{len(got)} tries, median {statistics.median(got) * 1000:.0f} ms, worst {max(got) * 1000:.0f} ms, "
              f"statuses {dict(statuses[kind])}")


def main():
    addr, token_file, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    token = open(token_file).readline().strip()
    make_link(addr, token, "floodedlink")
    make_link(addr, token, "sparedlink")
    cookie, csrf = login_form(addr)
    # Alone first, for the cost of one check on this machine now.
    report("alone", *time_right(addr, csrf, cookie, time.time() + 2, 0))
    # The flood from wrk, a process of its own, so that the timing here waits on the service only.
    flood(addr, csrf, cookie, seconds, ["-s", FLOOD_SCRIPT], "wrong passwords", "during the flood")
    # The same load without a password: what is left of the time is this machine's CPU shared, not queueing.
    flood(addr, csrf, cookie, seconds, [], "GET /", "during as many GET / as wrk makes")


def flood(addr, csrf, cookie, seconds, script, what, label):
    env = dict(os.environ, KURZO_FORM_COOKIE=cookie, KURZO_CSRF=csrf)
    wrk = subprocess.Popen(["wrk", "-t2", f"-c{ADDRESSES}", f"-d{seconds:.0f}s", *script, f"http://{addr}/"],
                           env=env, stdout=subprocess.PIPE, text=True)
    time.sleep(min(1.0, seconds / 4))  # the flood under way first
    during = time_right(addr, csrf, cookie, time.time() + seconds - 2, 1)
    out, _ = wrk.communicate(timeout=seconds + 30)
    rate = re.search(r"Requests/sec:\s*([0-9.]+)", out)
    refused = re.search(r"Non-2xx or 3xx responses:\s*([0-9]+)", out)
    total = re.search(r"([0-9]+) requests in", out)
    print(f"flood: {total.group(1) if total else '?'} {what}, {rate.group(1) if rate else '?'} a second, "
          f"{refused.group(1) if refused else 0} answered 4xx/5xx")
    report(label, *during)


if __name__ == "__main__":
    main()
