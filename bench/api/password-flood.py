#!/usr/bin/env python3
"""Floods kurzo-share with wrong passwords against one link and one account
from 64 client addresses (X-Forwarded-For; the service runs with
--trust-forwarded-for), and meanwhile times the right password of another
link and of another account, each from an address of its own.

  password-flood.py HOST:PORT TOKEN_FILE SECONDS

Accounts "flooded" and "spared" must exist with the password PASSWORD below.
Prints one line per figure: the flood's answers by status, and the right
passwords' answer times (median and worst) with their statuses.
"""
import collections
import http.client
import json
import re
import statistics
import sys
import threading
import time
import urllib.parse

PASSWORD = "bench-password-1"
ADDRESSES = 64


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


def main():
    addr, token_file, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    token = open(token_file).readline().strip()
    make_link(addr, token, "floodedlink")
    make_link(addr, token, "sparedlink")
    cookie, csrf = login_form(addr)
    stop = time.monotonic() + seconds
    flood = collections.Counter()
    lock = threading.Lock()

    def flooder(n):
        conn = connect(addr)
        forwarded = f"10.77.{n // 256}.{n % 256}"
        i = 0
        while time.monotonic() < stop:
            i += 1
            wrong = urllib.parse.urlencode({"password": f"wrong-guess-{n}-{i}"})
            link = post(conn, "/unlock/floodedlink", wrong, forwarded)
            login = post(conn, "/login", f"csrf={csrf}&name=flooded&{wrong}", forwarded, cookie)
            with lock:
                flood[f"unlock {link}"] += 1
                flood[f"sign-in {login}"] += 1

    threads = [threading.Thread(target=flooder, args=(n,)) for n in range(ADDRESSES)]
    for t in threads:
        t.start()
    time.sleep(min(1.0, seconds / 4))  # the flood under way first
    times = {"unlock": [], "sign-in": []}
    statuses = {"unlock": collections.Counter(), "sign-in": collections.Counter()}
    right = urllib.parse.urlencode({"password": PASSWORD})
    k = 0
    while time.monotonic() < stop - 0.5:
        k += 1
        forwarded = f"10.88.{k // 256}.{k % 256}"
        for kind, path, body, jar in (("unlock", "/unlock/sparedlink", right, None),
                                      ("sign-in", "/login", f"csrf={csrf}&name=spared&{right}", cookie)):
            conn = connect(addr)
            start = time.monotonic()
            status = post(conn, path, body, forwarded, jar)
            times[kind].append(time.monotonic() - start)
            statuses[kind][status] += 1
            conn.close()
        time.sleep(0.2)
    for t in threads:
        t.join()
    print("flood answers: " + ", ".join(f"{k}: {v}" for k, v in sorted(flood.items())))
    for kind in ("unlock", "sign-in"):
        got = times[kind]
        print(f"{kind} of the other {'link' if kind == 'unlock' else 'account'}, right password: "
              f"{len(got)} tries, median {statistics.median(got) * 1000:.0f} ms, worst {max(got) * 1000:.0f} ms, "
              f"statuses {dict(statuses[kind])}")


if __name__ == "__main__":
    main()
