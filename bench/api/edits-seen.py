#!/usr/bin/env python3
"""How long an edit made on one kurzo-share instance takes to show on
another instance of the same database.

  edits-seen.py A B TOKEN_FILE CODES_FILE edit|delete [BOUND_S]

For each code of CODES_FILE, in turn: B's redirect is read until it shows
the link as it is now (so B holds it in its cache), then the link is
changed on A (PATCH of its url, or DELETE) and B's redirect is read again
and again on one keep-alive connection until it shows the change. Prints
one line: the count, the change's own round trip on A and the time from
sending the change to B showing it (p50, p99, max, in ms; and from A's
answer), and how many
took longer than 1 s or were not seen within BOUND_S (default 5).
"""
import http.client
import json
import sys
import time


def conn_to(addr):
    host, port = addr.rsplit(":", 1)
    return http.client.HTTPConnection(host, int(port), timeout=10)


def redirect_of(conn, code):
    conn.request("GET", "/" + code)
    reply = conn.getresponse()
    reply.read()
    return reply.status, reply.getheader("Location")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    a, b, token_file, codes_file, mode = sys.argv[1:6]
    bound = float(sys.argv[6]) if len(sys.argv) > 6 else 5.0
    token = open(token_file).readline().strip()
    codes = [c.strip() for c in open(codes_file) if c.strip()]
    on_a, on_b = conn_to(a), conn_to(b)
    headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json"}
    run = int(time.time() * 1000)
    change, seen, after, unseen = [], [], [], 0
    for i, code in enumerate(codes):
        status, before = redirect_of(on_b, code)
        if status not in (301, 302, 307, 308):
            raise SystemExit(f"B answered {status} for {code} before the change")
        target = f"https://edited.example/{run}/{i}"
        start = time.perf_counter()
        if mode == "edit":
            on_a.request("PATCH", "/api/v1/links/" + code, json.dumps({"url": target}), headers)
        else:
            on_a.request("DELETE", "/api/v1/links/" + code, headers=headers)
        reply = on_a.getresponse()
        body = reply.read()
        done = time.perf_counter()
        if reply.status != 200:
            raise SystemExit(f"{mode} of {code} on A: {reply.status} {body[:200]!r}")
        change.append(done - start)
        while True:
            status, location = redirect_of(on_b, code)
            now = time.perf_counter()
            if (mode == "edit" and location == target) or (mode == "delete" and status in (404, 410)):
                seen.append(now - start)
                after.append(now - done)
                break
            if now - start > bound:
                unseen += 1
                break
    ms = lambda v: f"{v * 1000:.1f}"
    if not seen:
        seen = after = [float("inf")]
    late = sum(1 for s in seen if s > 1.0)
    print(f"{mode}s {len(codes)}: round trip on A p50 {ms(percentile(change, 50))} p99 {ms(percentile(change, 99))} "
          f"max {ms(max(change))} ms; seen on B p50 {ms(percentile(seen, 50))} p99 {ms(percentile(seen, 99))} "
          f"max {ms(max(seen))} ms (after A's answer p50 {ms(percentile(after, 50))} p99 {ms(percentile(after, 99))} ms); over 1 s {late}; not seen within {bound:g} s {unseen}")


if __name__ == "__main__":
    main()
